#pragma once

// The application object: everything from process start to process end. Start-up enforces a single
// instance, refuses to run without the filter driver, loads the settings, tells the driver who the
// product's own programs are and issues the first notification read; the event loop then runs one
// dispatcher step per completed read; shutdown saves everything, leaves the driver allowing all
// traffic and signals the product's other components.

#include "app/CommandLine.h"
#include "app/EventLoop.h"
#include "app/GeneralSettings.h"
#include "driver/DriverDevice.h"
#include "driver/NotificationChannel.h"
#include "driver/NotificationRecord.h"
#include "driver/SimHostServices.h"
#include "inspection/Permissions.h"
#include "logging/LogDatabase.h"
#include "logging/Reports.h"
#include "platform/NamedEvent.h"
#include "platform/Registry.h"
#include "rules/Manager.h"
#include "rules/ServiceNames.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hv {

class CHV4App {
public:
    // Where the application's progress is told: the headless controller prints it, the desktop build
    // shows it in its windows.
    using Output = std::function<void(const std::string& line)>;

    CHV4App(const CommandLine& options, EventLoop& loop, Registry& registry, Output output);
    ~CHV4App();
    CHV4App(const CHV4App&) = delete;
    CHV4App& operator=(const CHV4App&) = delete;

    // Runs the start-up sequence. False when the process must end now (a second instance, or a fatal
    // start-up failure that has already been reported); its exit code is 0 in every such case.
    bool start();
    // Runs the event loop until the program is asked to end; then shuts down.
    int run();
    // The shutdown routine: runs at most once per process, from every way the program ends.
    void shutdown();
    // Ends the program as when the desktop session ends: shutdown, then the session-end event.
    void endSession();
    // Asks the event loop to stop (SIGTERM, SIGINT).
    void requestExit();

    uint64_t notificationsRead() const { return m_notificationsRead; }
    LogDatabase& log() { return m_log; }
    const AppSettings& appSettings() const { return m_appSettings; }
    CHVManager* manager() { return m_manager.get(); }
    CPermissionTable* permissions() { return m_permissions.get(); }

    // How long start-up waits for the product's other component to hold its exit event.
    void setComponentWait(int tries, int periodMs) {
        m_componentWaitTries = tries;
        m_componentWaitPeriodMs = periodMs;
    }

private:
    bool enforceSingleInstance();
    bool openDriver();
    void waitForComponent();
    void sendOwnComponentPaths();
    void loadRuleManagerState();
    void createPermissionTable();
    void sharePermissionTable();
    void startNotificationReads();
    void watchInstanceEvent();

    void onNotificationReady();
    void handleNotification(const NotificationRecord& record);
    void onInstanceSignalled();

    void recordPacket(const NotificationRecord& record);
    void writeReports();
    void saveAll();
    void closeDriver(bool save);
    void print(const std::string& line) const;

    CommandLine m_options;
    EventLoop& m_loop;
    Registry& m_registry;
    Output m_output;

    std::unique_ptr<NamedEvent> m_instanceEvent;
    std::unique_ptr<NamedEvent> m_aliveEvent;
    DriverDevice m_device;
    SimHostServices m_host;
    std::unique_ptr<CHVManager> m_manager;
    LogDatabase m_log;
    ServiceNames m_serviceNames;
    // The lines of the live firewall log, for the reports.
    std::vector<FirewallLogLine> m_firewallLog;
    std::unique_ptr<CPermissionTable> m_permissions;
    NotificationChannel m_notifications;
    int m_notificationWatch = 0;
    int m_instanceWatch = 0;

    AppSettings m_appSettings;
    bool m_firstRun = false;
    uint64_t m_notificationsRead = 0;
    int m_componentWaitTries = 32;
    int m_componentWaitPeriodMs = 1000;
    bool m_started = false;
};

// The one application object of the process, for the crash handler and the signal handlers.
CHV4App* currentApplication();

// Eight 260-byte slots the driver is told about: the program's own file, the service and the web
// server helper, each in long and short form. Empty slots stay empty.
std::vector<std::string> ownComponentPaths(const std::string& ownWindowsPath);

// One line describing a notification, as the headless controller prints it.
std::string describeNotification(const NotificationRecord& record);

} // namespace hv
