#pragma once

// Named events shared between the processes of one user: auto-reset events that start unsignalled,
// can be created, opened, set and waited for, and exist only while some process holds them open.
//
// Each event is a FIFO in runtimeDirectory() with a companion lock file. Every holder keeps a shared
// flock on the lock file and the FIFO open for reading and writing; setting writes one byte into the
// FIFO, which makes every holder's descriptor readable until one of them consumes it. Because the
// kernel drops a killed process's locks, a name left behind by a process that died counts as absent,
// and the next create starts it afresh (unsignalled).

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

class NamedEvent {
public:
    ~NamedEvent(); // closes the handle; the last holder removes the event's files
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creates the event, or opens it when some process already holds it (then `alreadyExisted` is
    // set and its signal state is kept). Null when the name is invalid or the files cannot be made.
    static std::unique_ptr<NamedEvent> create(std::string_view name, bool* alreadyExisted = nullptr);
    // Opens an event that some process holds; null when none does.
    static std::unique_ptr<NamedEvent> open(std::string_view name);

    // Signals the event. Setting a signalled event leaves it signalled once.
    void set();
    // A descriptor that polls readable (POLLIN) while the event is signalled.
    int waitHandle() const { return m_fifo.load(); }
    // Resets the event; true when it was signalled, so exactly one waiter sees each signal.
    bool consume();
    // Waits up to `timeoutMs` (negative: without limit) for the event and resets it.
    bool wait(int timeoutMs);

    // Lets go of the event at once, as a process that dies does: both descriptors are closed, which
    // drops this holder's lock, and the event's files are left for the next create to start afresh.
    // Calls nothing but close(2), so that a fatal-signal handler may use it; the event is useless
    // afterwards and its destructor does nothing more.
    void abandon();

private:
    NamedEvent(std::string stem, int lock, int fifo);

    std::string m_stem;
    // Atomic because abandon() may run in a signal handler on another thread.
    std::atomic<int> m_lock{-1};
    std::atomic<int> m_fifo{-1};
};

// Opens the event, sets it and closes it again; false (and nothing happens) when nobody holds it.
bool setNamedEvent(std::string_view name);

// The file name stem an event name maps to inside runtimeDirectory(): the "Global\" or "Local\"
// prefix is dropped and every character other than letters, digits, '-', '_', '{' and '}' is written
// as %XX, so no name can reach outside the folder. Empty when the name is empty or too long.
std::optional<std::string> namedEventStem(std::string_view name);

} // namespace hv
