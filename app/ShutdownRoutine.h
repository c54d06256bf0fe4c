#pragma once

// How the controller ends, whichever way it ends: the routine runs at most once per process. It stops
// what runs (timers, the sampling thread, alerts still waiting, the windows), writes the exit reports,
// saves everything or, when the product is being removed, removes its keys, and leaves the driver
// allowing all traffic; then it signals the product's other components. The crash handler runs only
// its saves. The watched settings store runs its save of the whole store to save again what a failed
// save missed.

namespace hv {

struct AppParts;

class ShutdownRoutine {
public:
    // The parts must outlive the routine.
    explicit ShutdownRoutine(AppParts& parts) : m_parts(parts) {}
    ShutdownRoutine(const ShutdownRoutine&) = delete;
    ShutdownRoutine& operator=(const ShutdownRoutine&) = delete;

    // The shutdown routine, on the event loop's thread.
    void run();
    // The crash handler's part of the routine, after its own essentials: the saves, unless a shutdown
    // is already under way. It neither waits for the sampling thread, which may be the thread that
    // crashed, nor talks to the driver.
    void crash();
    // Writes every part of the settings store the program holds in memory: what the watched store
    // runs to save again what a failed save missed. Nothing before start-up is over.
    void saveSettingsStore();

private:
    void stopRunning();
    void stopTimers();
    void saveAndLeaveDriver();
    void removeProductKeys();
    void saveBeforeExit(bool crashing);
    void closeDriver(bool save);
    void closeLog();

    AppParts& m_parts;
};

} // namespace hv
