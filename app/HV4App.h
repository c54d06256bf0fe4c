#pragma once

// The application object: everything from process start to process end. Start-up enforces a single
// instance, refuses to run without the filter driver, loads the settings, the rule base and the
// process-inspection state in a fixed order, tells the driver who the product's own programs are,
// issues the first notification read and starts the sampling thread; the event loop then runs one
// dispatcher step per completed read; shutdown saves everything, leaves the driver allowing all
// traffic and signals the product's other components.

#include "anomaly/MailMonitor.h"
#include "app/AppOutput.h"
#include "app/ChangedApplications.h"
#include "app/CommandLine.h"
#include "app/Desktop.h"
#include "app/DriverReconnection.h"
#include "app/EventHandling.h"
#include "app/PerfMonitoring.h"
#include "app/SaveFailures.h"
#include "app/WatchedRegistry.h"
#include "app/WindowCommands.h"
#include "driver/DriverDevice.h"
#include "driver/NotificationChannel.h"
#include "driver/NotificationRecord.h"
#include "driver/ProcessPath.h"
#include "driver/SimHostServices.h"
#include "events/DSManager.h"
#include "events/EventContext.h"
#include "inspection/Permissions.h"
#include "inspection/Quarantine.h"
#include "logging/LogDatabase.h"
#include "logging/ServiceNames.h"
#include "platform/EventLoop.h"
#include "platform/NamedEvent.h"
#include "platform/Registry.h"
#include "rules/Manager.h"
#include "settings/GeneralSettings.h"
#include "trust/Publishers.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

    uint64_t notificationsRead() const { return m_notificationsRead; }
    LogDatabase& log() { return m_log; }
    const SaveFailures& saveFailures() const { return m_saveFailures; }
    const AppSettings& appSettings() const { return m_appSettings; }
    CHVManager* manager() { return m_manager.get(); }
    CPermissionTable* permissions() { return m_permissions.get(); }
    // What the main window works with; null before start-up has made them (the window's commands
    // also once shutdown has begun).
    WindowCommands* windowCommands() { return m_windowCommands.get(); }
    EventHandling* events() { return m_events.get(); }
    CQuarantine* quarantine() { return m_quarantine.get(); }
    CMailMonitor* mail() { return m_mail.get(); }
    PerfMonitoring* perf() { return m_perf.get(); }
    AppSettings& settings() { return m_appSettings; }
    Registry& registry() { return m_registry; }
    EventLoop& loop() { return m_loop; }
    bool firstRun() const { return m_firstRun; }

    // The windows of this run; none for a run without windows. Set before start().
    void setDesktop(Desktop* desktop) { m_desktop = desktop; }
    Desktop* desktop() const { return m_desktop; }

    // How long start-up waits for the product's other component to hold its exit event.
    void setComponentWait(int tries, int periodMs) {
        m_componentWaitTries = tries;
        m_componentWaitPeriodMs = periodMs;
    }
    // A descriptor that turns readable once the program is asked to end (its exit signals arrive
    // there). Start-up's waits end on it: start() then runs the shutdown routine, which leaves the
    // driver allowing all traffic, and returns false with startInterrupted() set and exit code 0.
    void setExitSignals(int fd) { m_exitSignals = fd; }
    bool startInterrupted() const { return m_startInterrupted; }

private:
    // The start-up steps, in the order start() runs them.
    void initialiseFramework();
    bool enforceSingleInstance();
    bool openDriver();
    bool installationComplete();
    bool waitForComponent();
    bool endStartup();
    void createPublisherVerifier();
    void createAliveEvent();
    void sendOwnComponentPaths();
    void loadSettingsAndMailBaselines();
    void openLogDatabase();
    void loadServiceNames();
    void loadRuleManagerState();
    void createPermissionTable();
    void createOwnProgramRule();
    void setBrowseNewProcess();
    void loadQuarantineAndPerfBaseline();
    void createMainWindow();
    void createWindowCommands();
    void checkFirstRun();
    void evaluateMailCheckers();
    void startNotificationReads();
    void noteMissingDialUpNotification();
    void startSamplingThread();
    void checkPermissionListIntegrity();
    void checkRuleBaseIntegrity();
    void sharePermissionTable();
    void finalSaves();

    void createDecisionPolicy();
    void watchInstanceEvent();
    void startMainWindowTimers();
    void onNotificationReady();
    bool watchNotifications();
    // The driver went away and came back (DriverReconnection).
    void driverLost();
    bool reconnectDriver();
    bool restoreDriver();
    void driverAwayLong(std::chrono::milliseconds away);
    void onInstanceSignalled();

    void shutdownOnce();
    void saveBeforeExit(bool crashing);
    void removeProductKeys();
    void writeReports();
    void closeDriver(bool save);
    void stopTimers();
    LogDatabaseOptions logDatabaseOptions() const;

    // Writes every part of the settings store the program holds in memory: what the watched store
    // runs to save again what a failed save missed.
    void saveSettingsStore();

    CommandLine m_options;
    EventLoop& m_loop;
    Desktop* m_desktop = nullptr;
    SaveFailures m_saveFailures;
    // Every part of the program saves through the watched store, so that no failed save goes unsaid.
    WatchedRegistry m_store;
    Registry& m_registry;
    AppOutput m_output;

    std::unique_ptr<NamedEvent> m_instanceEvent;
    std::unique_ptr<NamedEvent> m_aliveEvent;
    DriverDevice m_device;
    SimHostServices m_host;
    std::string m_ownPath; // the program's own file, Windows form
    std::unique_ptr<PublisherVerifier> m_publishers;
    std::unique_ptr<ProcessPathResolver> m_paths;
    std::unique_ptr<CHVManager> m_manager;
    // What every dispatcher step, the policy and the alerts work with; made with the policy, once the
    // parts it names are up. The e-mail monitor's hooks read it, so it goes after the monitor.
    std::unique_ptr<EventContext> m_context;
    std::unique_ptr<CMailMonitor> m_mail;
    LogDatabase m_log;
    ServiceNames m_serviceNames;
    std::unique_ptr<CPermissionTable> m_permissions;
    std::unique_ptr<CQuarantine> m_quarantine;
    std::unique_ptr<CDSManager> m_policy;
    std::unique_ptr<ChangedApplicationDecisions> m_changeDecisions;
    std::unique_ptr<ChangedApplicationQuestion> m_changedApps;
    std::unique_ptr<PerfMonitoring> m_perf;
    std::unique_ptr<EventHandling> m_events;
    std::unique_ptr<DriverPortOwners> m_portOwners;
    std::unique_ptr<WindowCommands> m_windowCommands;
    NotificationChannel m_notifications;
    int m_notificationWatch = 0;
    std::unique_ptr<DriverReconnection> m_reconnection;
    int m_instanceWatch = 0;

    AppSettings m_appSettings;
    bool m_firstRun = false;
    uint64_t m_notificationsRead = 0;
    int m_componentWaitTries = 32;
    int m_componentWaitPeriodMs = 1000;
    int m_exitSignals = -1;
    bool m_startInterrupted = false;
    // Read by the crash path, which may run on any thread.
    std::atomic<bool> m_started{false};
    int m_startFailure = 0;
};

// The one application object of the process, for the crash handler and the signal handlers.
CHV4App* currentApplication();

} // namespace hv
