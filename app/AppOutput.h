#pragma once

// Where the application tells its progress: the headless controller prints it, the desktop build
// shows it in its windows. What the user must be able to find again later also goes to the trace.

#include <functional>
#include <string>

namespace hv {

class AppOutput {
public:
    using Sink = std::function<void(const std::string& line)>;

    // An empty sink tells nothing.
    explicit AppOutput(Sink sink) : m_sink(std::move(sink)) {}

    void print(const std::string& line) const;
    // Prints the line and writes it to the trace.
    void tell(const std::string& line) const;
    // Prints each line it is given, for the parts that take a function; it must not outlive this.
    Sink printer() const;

private:
    Sink m_sink;
};

} // namespace hv
