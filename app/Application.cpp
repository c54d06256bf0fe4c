#include "app/Application.h"

#include "app/CrashHandler.h"
#include "app/Diagnostics.h"
#include "app/ProductEvents.h"
#include "app/StartupChecks.h"
#include "driver/ProcessActivity.h"
#include "driver/Response.h"
#include "platform/DriveMap.h"
#include "platform/Files.h"
#include "platform/ModulePath.h"
#include "platform/RegistryValues.h"
#include "platform/ShortNames.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace hv {
namespace {

CHV4App* g_application = nullptr;
// The shutdown routine runs once per process, whichever way the process ends.
std::atomic<bool> g_shutdownDone{false};

constexpr size_t kOwnPathSlots = 8;
constexpr char kCompanyKey[] = "SOFTWARE\\NVL, Inc.";
// Process operations from the system's first PIDs are let through at once.
constexpr uint32_t kHighestSystemPid = 8;

// Network notifications that carry no packet: the changed-application request (5), SMTP command lines
// (9), blocked e-mail (12) and attachments (13).
bool isMailOrCheckNotification(uint8_t type) {
    return type == 5 || type == 9 || type == 12 || type == 13;
}

void crashShutdown() {
    if (g_application)
        g_application->shutdown();
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

std::string dotted(uint32_t a) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return buf;
}

} // namespace

CHV4App* currentApplication() {
    return g_application;
}

CHV4App::CHV4App(const CommandLine& options, EventLoop& loop, Registry& registry, Output output)
    : m_options(options), m_loop(loop), m_registry(registry), m_output(std::move(output)) {
    g_application = this;
}

CHV4App::~CHV4App() {
    if (g_application == this)
        g_application = nullptr;
}

void CHV4App::print(const std::string& line) const {
    if (m_output)
        m_output(line);
}

bool CHV4App::start() {
    if (!enforceSingleInstance())
        return false;
    setCrashShutdownHook(&crashShutdown);
    installCrashHandler();
    if (!openDriver())
        return false;
    if (installationPendingRestart(m_registry)) {
        reportFatalMessage(kMsgRestartFirst);
        return false;
    }
    waitForComponent();

    bool aliveExisted = false;
    m_aliveEvent = NamedEvent::create(kAliveEventName, &aliveExisted);
    sendOwnComponentPaths();

    m_appSettings.load(m_registry);
    // Without a log the controller runs on: a failure here is not reported.
    m_log.openInDataFolder();
    m_serviceNames.loadInstalled();
    loadRuleManagerState();
    createPermissionTable();
    m_appSettings.forceQuarantineMode();

    m_firstRun = checkFirstRun(m_registry);
    if (m_firstRun || (m_manager->Settings().m_showWindow & 1))
        print("main window shown");

    startNotificationReads();
    setNamedEvent(kStartedEventName);
    watchInstanceEvent();
    sharePermissionTable();
    saveAll();
    m_started = true;
    print("started: filter mode " + std::to_string(m_manager->Settings().m_firewallStatus));
    return true;
}

bool CHV4App::enforceSingleInstance() {
    if (NamedEvent::open(kInstanceEventName)) {
        // Another instance holds the event: it brings its window to the front when signalled. When it
        // cannot be signalled it is out of reach (another user's session, say).
        if (setNamedEvent(kInstanceEventName))
            return false;
        reportFatalMessage(kMsgAlreadyRunning);
        return false;
    }
    bool existed = false;
    m_instanceEvent = NamedEvent::create(kInstanceEventName, &existed);
    if (m_instanceEvent && existed) {
        // Two instances started at the same moment: the later one yields.
        m_instanceEvent.reset();
        setNamedEvent(kInstanceEventName);
        return false;
    }
    return true;
}

bool CHV4App::openDriver() {
    if (m_device.open())
        return true;
    const uint32_t message = diagnoseMissingDevice(
        m_registry, [](const std::string& windowsPath) { return fileExists(windowsPath); });
    reportFatalMessage(message);
    return false;
}

void CHV4App::waitForComponent() {
    for (int i = 0; i < m_componentWaitTries; ++i) {
        if (NamedEvent::open(kExitEventName))
            return;
        if (i + 1 < m_componentWaitTries)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_componentWaitPeriodMs));
    }
}

std::vector<std::string> ownComponentPaths(const std::string& ownWindowsPath) {
    std::vector<std::string> slots(kOwnPathSlots);
    if (ownWindowsPath.empty())
        return slots;
    slots[0] = longPathName(ownWindowsPath).value_or(ownWindowsPath);
    slots[1] = shortPathName(ownWindowsPath).value_or(slots[0]);
    return slots;
}

void CHV4App::sendOwnComponentPaths() {
    const std::string own = hostToWindowsPath(modulePath()).value_or(std::string());
    // Process activities made for the program itself carry the same Windows form of its path.
    ProcessActivity::setOwnPath(own);
    m_device.setOwnPaths(ownComponentPaths(own));
}

void CHV4App::loadRuleManagerState() {
    ManagerOptions options;
    // Host names resolve on their own thread; the result is applied here, on the loop's thread.
    options.post = [this](CHostResolver::Task task) { m_loop.post(std::move(task)); };
    m_manager = std::make_unique<CHVManager>(m_registry, m_device, m_host, std::move(options));
    m_manager->LoadAll();
    setNamedEvent(kFilteringOnEventName);
}

void CHV4App::createPermissionTable() {
    PermissionSources sources;
    sources.apps = &m_manager->Apps();
    sources.parents = &m_manager->Parents();
    sources.quarantineTraining = [this] { return m_appSettings.applicationTrainingRunning(); };
    sources.ownPath = ProcessActivity::ownPath();
    m_permissions = std::make_unique<CPermissionTable>(m_registry, m_device, std::move(sources));
    // The table loads its lists (or the defaults) and gives the program itself every permission.
    if (!m_permissions->CreatePermissionBlock())
        m_permissions.reset();
}

void CHV4App::sharePermissionTable() {
    if (!m_permissions)
        return;
    m_permissions->SharePermissionBlock();
    m_permissions->SavePermissions(false);
}

void CHV4App::startNotificationReads() {
    if (!m_notifications.open())
        return;
    m_notificationWatch = m_loop.watchReadable(m_notifications.fd(), [this] { onNotificationReady(); });
    m_notifications.issueRead();
}

void CHV4App::watchInstanceEvent() {
    if (!m_instanceEvent)
        return;
    m_instanceWatch = m_loop.watchReadable(m_instanceEvent->waitHandle(), [this] { onInstanceSignalled(); });
}

void CHV4App::onInstanceSignalled() {
    if (m_instanceEvent && m_instanceEvent->consume())
        print("another start: main window brought to the front");
}

void CHV4App::onNotificationReady() {
    auto bytes = m_notifications.completeRead();
    if (!bytes) {
        if (m_notifications.readOutstanding())
            return; // only part of the answer has arrived
        if (!m_notifications.isOpen()) {
            m_loop.unwatch(m_notificationWatch);
            print("the driver closed the notification channel");
            return;
        }
    } else if (auto record = NotificationRecord::decode(*bytes)) {
        ++m_notificationsRead;
        handleNotification(*record);
    }
    // Exactly one read is outstanding at any time: the next is issued when this one is done.
    m_notifications.issueRead();
}

void CHV4App::handleNotification(const NotificationRecord& record) {
    print(describeNotification(record));
    if (record.isProcessOperation()) {
        if (record.pid() <= kHighestSystemPid) {
            DriverResponse response(m_device, record.allowAnswer(), record.denyAnswer(), record.pid());
            response.allow();
        }
        return;
    }
    if (!isMailOrCheckNotification(record.type()))
        recordPacket(record);
}

void CHV4App::recordPacket(const NotificationRecord& record) {
    PacketSources sources;
    sources.serviceNames = &m_serviceNames;
    const CHVPacket packet(record, &m_device, sources);
    m_log.logPacket(packet);
    m_firewallLog.push_back(firewallLogLine(packet));
}

void CHV4App::writeReports() {
    if (m_options.reportDir.empty())
        return;
    DriverPortOwners owners(m_device);
    if (!writeExitReports(m_options.reportDir, m_firewallLog, m_host, &owners, &m_serviceNames,
                          currentReportContext()))
        print("could not write every report into " + m_options.reportDir);
}

int CHV4App::run() {
    const int code = m_loop.run();
    shutdown();
    return code;
}

void CHV4App::requestExit() {
    m_loop.quit(0);
}

void CHV4App::saveAll() {
    m_appSettings.save(m_registry);
    if (m_manager)
        m_manager->SaveAll();
}

void CHV4App::closeDriver(bool save) {
    // Filtering exists only while the controller runs: the driver is always left allowing all, also
    // when the rule manager never came up or the product is being removed (nothing is saved then).
    if (m_manager && save)
        m_manager->Shutdown();
    m_device.setFilterMode(kModeAllowAll);
    m_device.close();
    if (m_notificationWatch)
        m_loop.unwatch(m_notificationWatch);
    m_notificationWatch = 0;
    m_notifications.close();
}

void CHV4App::shutdown() {
    if (g_shutdownDone.exchange(true))
        return;
    setNamedEvent(kExitEventName);
    m_device.sharePermissions(-1);
    m_aliveEvent.reset();
    if (m_instanceWatch)
        m_loop.unwatch(m_instanceWatch);
    m_instanceWatch = 0;

    // The reports list the ports while the driver can still name their owners.
    writeReports();
    const bool removing = productMarkedForRemoval(m_registry);
    if (removing) {
        m_registry.transaction([&] {
            m_registry.deleteTree(RegRoot::CurrentUser, kProductKey);
            // The company key goes too, but only once no other product of the company keeps a key in it.
            std::string other;
            if (m_registry.enumSubKey(RegRoot::CurrentUser, kCompanyKey, 0, other) == RegStatus::NotFound)
                m_registry.deleteTree(RegRoot::CurrentUser, kCompanyKey);
            return true;
        });
    } else if (m_started) {
        m_appSettings.save(m_registry);
        if (m_permissions)
            m_permissions->ReleasePermissionBlock();
    }
    // Whatever was not released above is dropped unsaved; the driver already let go of it.
    m_permissions.reset();
    closeDriver(m_started && !removing);
    setNamedEvent(kExitEventName);
    setNamedEvent(kFilteringOffEventName);
    m_log.close();
    print("stopped after " + std::to_string(m_notificationsRead) + " notifications");
}

void CHV4App::endSession() {
    shutdown();
    setNamedEvent(kSessionEndEventName);
    m_loop.quit(0);
}

std::string describeNotification(const NotificationRecord& r) {
    const std::string head =
        "notification: class " + std::to_string(r.recordClass()) + " type " + std::to_string(r.type());
    if (r.isProcessOperation()) {
        std::string params;
        for (size_t i = 0; i < kParameterCount; ++i)
            params += (i ? " " : "") + hex(r.parameter(i));
        return head + " process operation by PID " + std::to_string(r.pid()) + " (allow " +
               hex(r.allowAnswer()) + ", deny " + hex(r.denyAnswer()) + ") parameters " + params;
    }
    if (r.type() == kSmtpCommandType)
        return head + " SMTP \"" + r.smtpText() + "\"";
    std::string text = head + (r.isInbound() ? " inbound" : " outbound") + " protocol " +
                       std::to_string(r.protocol()) + " " + dotted(r.sourceAddress());
    if (r.protocol() == 6 || r.protocol() == 17)
        text += ":" + std::to_string(r.sourcePort()) + " -> " + dotted(r.destinationAddress()) + ":" +
                std::to_string(r.destinationPort());
    else
        text += " -> " + dotted(r.destinationAddress());
    return text + " PID " + std::to_string(r.packetPid());
}

} // namespace hv
