#pragma once

// The names of well-known ports, read once at start-up from hvnames.ini beside the executable
// (section "services", one "port=name" line each, e.g. "80=www"), and shown next to port numbers in
// packet texts, port tracking and rule lists.

#include "platform/IniFile.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

// The longest hvnames.ini line taken. A longer line is skipped rather than cut, so that no port ever
// shows a clipped name.
constexpr size_t kServiceLineLimit = 19;

class ServiceNames {
public:
    // Replaces the map with the "services" lines of the file; a missing file leaves it empty, so that
    // ports show as bare numbers.
    void load(std::string_view path);
    // The same from a document already read.
    void load(const IniFile& ini);
    // load(resourceFile("hvnames.ini")).
    void loadInstalled();

    // The name of a port, or nothing when it has none.
    std::optional<std::string> name(uint16_t port) const;
    bool empty() const { return m_names.empty(); }
    size_t size() const { return m_names.size(); }

private:
    void addLine(std::string_view line);

    std::map<uint16_t, std::string> m_names;
};

// The port of an hvnames.ini line's text in front of "=": its leading decimal digits, 0 when it does
// not start with a digit; nothing when the number is beyond the largest port, which no lookup reaches.
[[nodiscard]] std::optional<uint16_t> parseServicePort(std::string_view text);

} // namespace hv
