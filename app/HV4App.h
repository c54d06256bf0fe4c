#pragma once

// The application object: everything from process start to process end. It owns the parts
// (AppParts) and runs start-up, then the event loop, then shutdown. Start-up claims the single
// instance, prepares the crash path, refuses to run without the filter driver
// (StartupPreconditions), then makes the parts in a fixed order and sets them to work
// (StartupSequence); the event loop runs one dispatcher step per completed notification read
// (DriverLink); shutdown saves everything, leaves the driver allowing all traffic and signals the
// product's other components (ShutdownRoutine).

#include "app/AppParts.h"
#include "app/CommandLine.h"
#include "app/Desktop.h"
#include "app/EventHandling.h"
#include "app/PerfMonitoring.h"
#include "app/SaveFailures.h"
#include "app/ShutdownRoutine.h"
#include "app/StartupPreconditions.h"
#include "app/StartupSequence.h"
#include "app/WindowCommands.h"
#include "driver/NotificationRecord.h"
#include "inspection/Permissions.h"
#include "inspection/Quarantine.h"
#include "logging/LogDatabase.h"
#include "platform/EventLoop.h"
#include "platform/Registry.h"
#include "rules/Manager.h"
#include "settings/GeneralSettings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace hv {

class CHV4App {
public:
    // Where the application's progress is told (AppOutput).
    using Output = AppOutput::Sink;

    CHV4App(const CommandLine& options, EventLoop& loop, Registry& registry, Output output);
    ~CHV4App();
    CHV4App(const CHV4App&) = delete;
    CHV4App& operator=(const CHV4App&) = delete;

    // Runs the start-up sequence. False when the process must end now (a second instance, or a fatal
    // start-up failure that has already been reported); startFailure() is then its exit code.
    bool start();
    int startFailure() const { return m_startFailure; }
    // Runs the event loop until the program is asked to end; then shuts down. The loop's exit code,
    // or kExitUnsavedChanges when the run ended with something it could not save.
    int run();
    // The shutdown routine: runs at most once per process, from every way the program ends.
    void shutdown();
    // The crash handler's part of the routine, after its own essentials: the saves, unless a shutdown
    // is already under way. It neither waits for the sampling thread, which may be the thread that
    // crashed, nor talks to the driver.
    void crashShutdown();
    // Ends the program as when the desktop session ends: shutdown, then the session-end event.
    void endSession();
    // Asks the event loop to stop (SIGTERM, SIGINT).
    void requestExit();

    uint64_t notificationsRead() const { return m_parts.link.notificationsRead(); }
    LogDatabase& log() { return m_parts.log; }
    const SaveFailures& saveFailures() const { return m_parts.saveFailures; }
    const AppSettings& appSettings() const { return m_parts.settings; }
    CHVManager* manager() { return m_parts.manager.get(); }
    CPermissionTable* permissions() { return m_parts.permissions.get(); }
    // What the main window works with; null before start-up has made them (the window's commands
    // also once shutdown has begun).
    WindowCommands* windowCommands() { return m_parts.windowCommands.get(); }
    EventHandling* events() { return m_parts.events.get(); }
    CQuarantine* quarantine() { return m_parts.quarantine.get(); }
    CMailMonitor* mail() { return m_parts.mail.get(); }
    PerfMonitoring* perf() { return m_parts.perf.get(); }
    AppSettings& settings() { return m_parts.settings; }
    Registry& registry() { return m_parts.registry; }
    EventLoop& loop() { return m_parts.loop; }
    bool firstRun() const { return m_startup.firstRun(); }

    // The windows of this run; none for a run without windows. Set before start().
    void setDesktop(Desktop* desktop) { m_parts.desktop = desktop; }
    Desktop* desktop() const { return m_parts.desktop; }

    // How long start-up waits for the product's other component to hold its exit event.
    void setComponentWait(int tries, int periodMs) { m_preconditions.setComponentWait(tries, periodMs); }
    // A descriptor that turns readable once the program is asked to end (its exit signals arrive
    // there). Start-up's waits end on it: start() then runs the shutdown routine, which leaves the
    // driver allowing all traffic, and returns false with startInterrupted() set and exit code 0.
    void setExitSignals(int fd) { m_preconditions.setExitSignals(fd); }
    bool startInterrupted() const { return m_startInterrupted; }

private:
    void installCrashPath();
    // Asked to end during start-up.
    bool endStartup();

    AppParts m_parts;
    StartupPreconditions m_preconditions{m_parts};
    StartupSequence m_startup{m_parts, *this};
    ShutdownRoutine m_shutdown{m_parts};
    bool m_startInterrupted = false;
    int m_startFailure = 0;
};

// The one application object of the process, for the crash handler and the signal handlers.
CHV4App* currentApplication();

} // namespace hv
