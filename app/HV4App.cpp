#include "app/HV4App.h"

#include "app/CrashHandler.h"
#include "app/ExitCodes.h"
#include "app/OwnComponents.h"
#include "app/StartupChecks.h"
#include "driver/ProcessActivity.h"
#include "logging/Reports.h"
#include "platform/Diagnostics.h"
#include "platform/DriveMap.h"
#include "platform/Files.h"
#include "platform/ModulePath.h"
#include "platform/PrintableText.h"
#include "platform/Readable.h"
#include "platform/RegistryValues.h"
#include "platform/ShortNames.h"
#include "platform/SpecialFolders.h"
#include "rules/ExecutableSearch.h"
#include "rules/RuleBaseStore.h"
#include "settings/ProductEvents.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <exception>

namespace hv {
namespace {

CHV4App* g_application = nullptr;
// The shutdown routine runs once per process, whichever way the process ends.
std::atomic<bool> g_shutdownDone{false};

constexpr char kCompanyKey[] = "SOFTWARE\\NVL, Inc.";
constexpr char kBrowseNewProcessKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BrowseNewProcess";
// The help viewer may start and read every process: help pages open from the main window.
constexpr char kHelpViewer[] = "hh.exe";
constexpr uint32_t kHelpViewerCategories[] = {0, 1, 16};
// "Show Window" bit that tells the main window no dial-up notification is available.
constexpr uint32_t kShowWindowNoDialUp = 8;

void runCrashShutdown() {
    if (g_application)
        g_application->crashShutdown();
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

std::string longPathOrEmpty(const std::string& path) {
    return longPathName(path).value_or(std::string());
}

} // namespace

CHV4App* currentApplication() {
    return g_application;
}

CHV4App::CHV4App(const CommandLine& options, EventLoop& loop, Registry& registry, Output output)
    : m_options(options), m_loop(loop), m_saveFailures([this](const std::string& line) { tell(line); }),
      m_store(registry, m_saveFailures, loop), m_registry(m_store), m_output(std::move(output)),
      m_log(logDatabaseOptions()) {
    g_application = this;
    m_store.setSaveAll([this] { saveSettingsStore(); });
}

CHV4App::~CHV4App() {
    // Everything that calls back into the rule base or the policy goes first.
    m_windowCommands.reset();
    m_perf.reset();
    m_events.reset();
    if (g_application == this) {
        setCrashDriverStop(nullptr);
        setCrashInstanceEvent(nullptr);
        g_application = nullptr;
    }
}

void CHV4App::print(const std::string& line) const {
    if (m_output)
        m_output(line);
}

void CHV4App::tell(const std::string& line) const {
    print(line);
    trace("%s", line.c_str());
}

void CHV4App::saveSettingsStore() {
    if (!m_started)
        return;
    if (m_quarantine)
        m_quarantine->SaveQuarantine();
    m_appSettings.save(m_registry);
    if (m_manager)
        m_manager->SaveAll();
    if (m_permissions)
        m_permissions->SavePermissions(true);
}

void CHV4App::reportFileSave(SavedData what, const std::string& failure) {
    if (failure.empty())
        m_saveFailures.saved(what);
    else
        m_saveFailures.failed(what, failure);
}

std::function<void(const std::string&)> CHV4App::printer() const {
    return [this](const std::string& line) { print(line); };
}

// Start-up, in an order where each part finds what it needs already up: the driver is open before
// anything is sent to it, the rule manager exists before the e-mail monitor reads its settings, the
// permission table exists before the decision policy and the integrity passes use it, and the event
// handling is made before the first notification read. COM, the debug privilege, the owner-drawn menus'
// window hook, the skins, control containment, the splash screen and the tip dialog belong to a desktop with
// windows and have no counterpart in the headless controller; the dial-up notification is missing on
// this host, which leaves that feature off (noteMissingDialUpNotification).
bool CHV4App::start() {
    initialiseFramework();
    if (!enforceSingleInstance())
        return false;
    setCrashShutdownHook(&runCrashShutdown);
    setCrashDriverStop(&m_device.emergencyStop());
    setCrashInstanceEvent(m_instanceEvent.get());
    installCrashHandler();
    if (!openDriver() || !installationComplete())
        return false;
    if (!waitForComponent())
        return endStartup();
    createPublisherVerifier();
    createAliveEvent();
    sendOwnComponentPaths();
    loadSettingsAndMailBaselines();
    openLogDatabase();
    loadServiceNames();
    loadRuleManagerState();
    m_appSettings.forceQuarantineMode();
    createOwnProgramRule();
    setBrowseNewProcess();
    loadQuarantineAndPerfBaseline();
    createMainWindow();
    checkFirstRun();
    evaluateMailCheckers();
    startNotificationReads();
    noteMissingDialUpNotification();
    startSamplingThread();
    setNamedEvent(kStartedEventName);
    checkPermissionListIntegrity();
    checkRuleBaseIntegrity();
    sharePermissionTable();
    finalSaves();
    watchInstanceEvent();
    startMainWindowTimers();
    m_started = true;
    print("started: filter mode " + std::to_string(m_manager->Settings().m_firewallStatus));
    return true;
}

// Times are written the user's way: the time category follows the environment's locale.
void CHV4App::initialiseFramework() {
    std::setlocale(LC_TIME, "");
}

// One controller at a time: a later start signals the running one, which brings its main window to
// the front, and ends.
bool CHV4App::enforceSingleInstance() {
    if (NamedEvent::open(kInstanceEventName)) {
        // Another instance holds the event: it brings its window to the front when signalled. When it
        // cannot be signalled it is out of reach (another user's session, say).
        m_startFailure = kExitAlreadyRunning;
        if (setNamedEvent(kInstanceEventName)) {
            print("another instance is running: it was told to bring its main window to the front");
            return false;
        }
        print("another instance is running, and it could not be told");
        reportFatalMessage(kMsgAlreadyRunning);
        return false;
    }
    bool existed = false;
    m_instanceEvent = NamedEvent::create(kInstanceEventName, &existed);
    if (m_instanceEvent && existed) {
        // Two instances started at the same moment: the later one yields.
        m_instanceEvent.reset();
        m_startFailure = kExitAlreadyRunning;
        setNamedEvent(kInstanceEventName);
        print("another instance is running: it was told to bring its main window to the front");
        return false;
    }
    return true;
}

// The device stays open for the whole run: here it is one socket, not a handle per call.
bool CHV4App::openDriver() {
    if (m_device.open())
        return true;
    m_startFailure = kExitNoDriver;
    print("cannot reach the filter driver: " + m_device.openError());
    const uint32_t message = diagnoseMissingDevice(
        m_registry, [](const std::string& windowsPath) { return fileExists(windowsPath); });
    reportFatalMessage(message);
    return false;
}

// An installation that still waits for a restart to complete must not run yet.
bool CHV4App::installationComplete() {
    if (!installationPendingRestart(m_registry))
        return true;
    m_startFailure = kExitNoDriver;
    reportFatalMessage(kMsgRestartFirst);
    return false;
}

// The product's other component gets a moment to come up; start-up goes on either way, unless the
// program is asked to end meanwhile (false).
bool CHV4App::waitForComponent() {
    for (int i = 0; i < m_componentWaitTries; ++i) {
        if (NamedEvent::open(kExitEventName))
            return true;
        if (i + 1 == m_componentWaitTries)
            break;
        if (i == 0)
            print("waiting up to " +
                  std::to_string((m_componentWaitTries - 1) * int64_t(m_componentWaitPeriodMs) / 1000) +
                  " seconds for the product's other component");
        if (waitReadable(m_exitSignals, std::chrono::milliseconds(m_componentWaitPeriodMs)))
            return false;
    }
    return true;
}

// Asked to end during start-up: the program ends the way every run ends, with the driver allowing all
// traffic, and nothing of the half-made start is saved.
bool CHV4App::endStartup() {
    m_startInterrupted = true;
    m_startFailure = kExitDone;
    print("asked to end during start-up");
    shutdown();
    return false;
}

// The signature checks of files and their publishers. The catalogs are looked up in the drive's
// catalog folder.
void CHV4App::createPublisherVerifier() {
    m_publishers = std::make_unique<PublisherVerifier>();
}

// The event that shows the product's other component that the controller is alive; shutdown closes
// it first.
void CHV4App::createAliveEvent() {
    m_aliveEvent = NamedEvent::create(kAliveEventName);
}

// The driver lets the product's own programs act without asking, so it is told which they are.
void CHV4App::sendOwnComponentPaths() {
    m_ownPath = hostToWindowsPath(modulePath()).value_or(std::string());
    // Process activities made for the program itself carry the same Windows form of its path.
    ProcessActivity::setOwnPath(m_ownPath);
    m_device.setOwnPaths(ownComponentPaths(m_registry, m_ownPath));
}

// The rule manager is made here, unloaded, because the e-mail monitor reads its settings.
void CHV4App::loadSettingsAndMailBaselines() {
    m_appSettings.load(m_registry);
    ManagerOptions options;
    // Host names resolve on their own thread; the result is applied here, on the loop's thread.
    options.post = [this](CHostResolver::Task task) { m_loop.post(std::move(task)); };
    m_manager = std::make_unique<CHVManager>(m_registry, m_device, m_host, std::move(options));
    // The monitor's hooks reach the alert windows, which come later (createMainWindow).
    m_mail = std::make_unique<CMailMonitor>(m_manager->Settings(), dataFolder());
    m_mail->LoadMailLists();
}

// Without a log the controller runs on. The log says in the output and the trace what went wrong
// with its file, and what it did about it; the event handling writes to it all the same, so that it
// picks up again once its folder has room. The history it keeps is bounded by the log's own key,
// read once here.
void CHV4App::openLogDatabase() {
    m_log.setRetention(readLogRetention(m_registry));
    m_log.openInDataFolder();
}

LogDatabaseOptions CHV4App::logDatabaseOptions() const {
    LogDatabaseOptions options;
    options.report = [this](const std::string& line) { tell(line); };
    return options;
}

// The names of well-known ports, shown beside port numbers in the packet texts.
void CHV4App::loadServiceNames() {
    m_serviceNames.loadInstalled();
}

// The rule base, the profile and the filter mode (sent to the driver), then the permission table. A
// failure here is swallowed and start-up goes on with what came up.
void CHV4App::loadRuleManagerState() {
    try {
        m_manager->LoadAll();
        setNamedEvent(kFilteringOnEventName);
        createPermissionTable();
    } catch (const std::exception& error) {
        // Only an allocation failure or a library error can come this far: the stores report their
        // own failures as results.
        print(std::string("the rule base could not be loaded in full: ") + error.what());
        trace("the rule base could not be loaded in full: %s", error.what());
    }
}

void CHV4App::createPermissionTable() {
    PermissionSources sources;
    sources.apps = &m_manager->Apps();
    sources.parents = &m_manager->Parents();
    sources.quarantineTraining = [this] { return m_appSettings.applicationTrainingRunning(); };
    sources.ownPath = m_ownPath;
    m_permissions = std::make_unique<CPermissionTable>(m_registry, m_device, std::move(sources));
    // The table loads its lists (or the defaults) and gives the program itself every permission.
    if (!m_permissions->CreatePermissionBlock())
        m_permissions.reset();
}

// The controller's own web traffic never raises an alert: the rule base gets a rule set for the
// program when it has none.
void CHV4App::createOwnProgramRule() {
    if (ensureOwnProgramRule(m_registry, *m_manager, m_ownPath))
        print("own rule set created for " + m_ownPath);
}

// New browser windows open in a process of their own, which process inspection can tell apart. The
// machine's key may refuse the write; that changes nothing else.
void CHV4App::setBrowseNewProcess() {
    for (RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
        (void)m_registry.createKey(root, kBrowseNewProcessKey);
        (void)writeString(m_registry, root, kBrowseNewProcessKey, "BrowseNewProcess", "yes");
    }
}

// The quarantine, the decision policy that works with it, and the performance monitoring with its
// baseline. The monitoring's sampling thread starts later, once notifications are read
// (startSamplingThread).
void CHV4App::loadQuarantineAndPerfBaseline() {
    m_quarantine = std::make_unique<CQuarantine>(m_registry, m_appSettings);
    m_quarantine->ReloadQuarantine();
    createDecisionPolicy();

    PerfMonitoringSources sources{&m_manager->Apps(), &m_manager->Parents(), m_permissions.get()};
    PerfMonitoringHooks hooks;
    hooks.inProcessTraining = [this] { return m_appSettings.processTrainingRunning(); };
    hooks.endProcess = [this](uint32_t pid) { return m_policy->EndProcess(pid); };
    hooks.isSystemProcess = [this](const std::string& path) { return m_policy->IsSystemProcess(path); };
    hooks.isOwnOrTrusted = [this](const std::string& path) {
        return IsTrustedApplication(*m_publishers, path, m_appSettings.m_publishers);
    };
    hooks.verifyPublisher = [this](const std::string& path, std::string& publisher) {
        return m_publishers->IsVerifiedPublisher(path, publisher);
    };
    hooks.alertOpen = [this] { return m_events && m_events->Alerts().perfAlertShown(); };
    hooks.beep = [this] {
        if (m_events)
            m_events->Views().beep();
    };
    hooks.showAlert = [this](const PerfAlertFields& fields) {
        if (m_events)
            m_events->Alerts().showPerfAlert(fields);
    };
    hooks.output = printer();
    hooks.baselinesSaved = [this](const std::string& failure) {
        reportFileSave(SavedData::PerfBaselines, failure);
    };
    PerfMonitoringConfig config;
    config.timing = perfTimingFromEnvironment();
    m_perf = std::make_unique<PerfMonitoring>(m_loop, m_host, sources, std::move(hooks), std::move(config));
    m_perf->ApplySettings(m_manager->Settings());
    m_perf->Load();
}

// The event context is made with the policy: every part it names is up by now. The alert windows and
// what comes with them are added when the main window is made.
void CHV4App::createDecisionPolicy() {
    m_paths = std::make_unique<ProcessPathResolver>(
        &m_device, &m_host, specialFolderPath(SpecialFolder::Windows), &longPathOrEmpty);
    m_context = std::make_unique<EventContext>(EventContext{
        .reg = m_registry,
        .device = m_device,
        .host = m_host,
        .paths = *m_paths,
        .settings = m_appSettings,
        .manager = *m_manager,
        .quarantine = *m_quarantine,
        .mail = *m_mail,
        .publishers = *m_publishers,
        .serviceNames = m_serviceNames,
        .permissions = m_permissions.get(),
        .log = &m_log,
    });
    m_context->rebuildPerfChecks = [this] {
        if (m_perf)
            m_perf->RebuildCheckList();
    };
    m_context->foldPerfSamples = [this](const CPerfCheck* check, uint32_t pid) {
        if (m_perf)
            m_perf->FoldIntoBaseline(check, pid);
    };
    m_policy = std::make_unique<CDSManager>(*m_context);
}

// The main window is the event handling with its alert windows; without a display it is the
// headless stand-in, which answers each alert as it would be shown.
void CHV4App::createMainWindow() {
    if (!m_options.headless && !m_desktop)
        print("no windows in this run: running headless");
    m_changeDecisions = std::make_unique<ChangedApplicationDecisions>(
        *m_context, [this](std::string_view path) { return m_policy->IsSystemProcess(path); },
        RuleBaseInfoKey());
    m_changedApps =
        std::make_unique<HeadlessChangedApplications>(*m_changeDecisions, m_options.answer, printer());
    m_context->confirmChange = [this](CHVApp& app, uint32_t) { return m_changedApps->Ask(app); };
    MailHooks mailHooks = makeMailHooks(*m_context);
    mailHooks.listsSaved = [this](const std::string& failure) {
        reportFileSave(SavedData::MailLists, failure);
    };
    m_mail->SetHooks(std::move(mailHooks));
    AlertViews* windows = m_desktop ? &m_desktop->alertViews() : nullptr;
    m_events =
        std::make_unique<EventHandling>(*m_context, *m_policy, m_options.answer, m_loop, printer(), windows);
    createWindowCommands();
    if (m_desktop) {
        m_desktop->attachAlerts(m_events->Alerts());
        m_desktop->createMainWindow(*this);
    }
}

// The commands of the main window's pages and menus, over the parts made so far.
void CHV4App::createWindowCommands() {
    m_portOwners = std::make_unique<DriverPortOwners>(m_device);
    WindowParts parts{.reg = m_registry,
                      .manager = *m_manager,
                      .host = m_host,
                      .settings = m_appSettings,
                      .permissions = m_permissions.get(),
                      .quarantine = m_quarantine.get(),
                      .mail = m_mail.get(),
                      .portOwners = m_portOwners.get(),
                      .serviceNames = &m_serviceNames};
    parts.rebuildPerfChecks = [this] {
        if (m_perf)
            m_perf->RebuildCheckList();
    };
    parts.resetPerfChecks = [this] {
        if (m_perf)
            m_perf->ResetCheckList();
    };
    m_windowCommands = std::make_unique<WindowCommands>(std::move(parts));
}

// The main window is shown on the first run and when the settings ask for it.
void CHV4App::checkFirstRun() {
    m_firstRun = hv::checkFirstRun(m_registry);
    if (m_firstRun || (m_manager->Settings().m_showWindow & 1)) {
        print("main window shown");
        if (m_desktop)
            m_desktop->showMainWindow();
    }
}

// The e-mail checkers learn the baseline once; e-mail training goes on while its days last.
void CHV4App::evaluateMailCheckers() {
    m_mail->Checkers().Learn(m_mail->Base());
    m_mail->UpdateMailTraining();
}

// From the first read on, the driver reports to the controller. The program's own file needs no check
// of its own here: its rule set records the file's identity like every other application's, so the
// rule base's changed-file pass (checkRuleBaseIntegrity) checks it. A driver that went away during
// start-up is looked for as one that goes away later.
void CHV4App::startNotificationReads() {
    m_reconnection = std::make_unique<DriverReconnection>(
        m_loop, [this] { return reconnectDriver(); }, [this] { return restoreDriver(); },
        [this](std::chrono::milliseconds away) { driverAwayLong(away); });
    if (!m_notifications.open() || !watchNotifications()) {
        driverLost();
        return;
    }
    print("reading notifications");
}

// Issues the first read and watches the channel for its answer; false when the channel broke on the
// way (it is closed then, and nothing watches it).
bool CHV4App::watchNotifications() {
    if (!m_notifications.issueRead())
        return false;
    m_notificationWatch = m_loop.watchReadable(m_notifications.fd(), [this] { onNotificationReady(); });
    return true;
}

// The driver went away (its host restarted it, say). Until it is back nothing reaches it: answers to
// alerts and pushed tables are lost, and it is given everything again when it returns. The watch goes
// before the channel's descriptor does, so the loop never waits on a closed descriptor.
void CHV4App::driverLost() {
    if (m_notificationWatch)
        m_loop.unwatch(m_notificationWatch);
    m_notificationWatch = 0;
    m_notifications.close();
    tell("the driver closed the notification channel: trying to reach it again");
    m_reconnection->start();
}

bool CHV4App::reconnectDriver() {
    return m_device.reconnect() && m_notifications.open();
}

// What start-up gives the driver, in its order: the own programs, the rule manager's tables with the
// filter mode and the switches, the permission block once start-up had shared it, then the first
// notification read. Operations the driver held before it went away are not the new driver's: their
// verdicts are dropped (Response). The driver is back only when every call reached it and the read
// is out: a peer that accepted and hung up broke the connection on the way, and a driver left without
// its tables would filter nothing while the controller believed it did.
bool CHV4App::restoreDriver() {
    m_device.setOwnPaths(ownComponentPaths(m_registry, m_ownPath));
    m_manager->PushToDriver();
    if (m_permissions && m_started)
        m_permissions->SharePermissionBlock();
    if (!m_device.isOpen() || !watchNotifications()) {
        m_notifications.close();
        return false;
    }
    tell("the driver is back: own programs, tables, filter mode " +
         std::to_string(m_manager->Settings().m_firewallStatus) +
         " and permission block sent again; reading notifications");
    return true;
}

// Said once per loss, when the pauses between the tries have reached their bound: the driver is away
// for longer than a restart takes, and until it is back no packet is filtered.
void CHV4App::driverAwayLong(std::chrono::milliseconds away) {
    tell("no filter driver for " + std::to_string(away.count() / 1000) +
         " seconds: the firewall is off until it is back; trying again every " +
         std::to_string(DriverReconnection::kLongestPause.count() / 1000) + " seconds");
}

// There is no dial-up notification on this host, so the main window is told so.
void CHV4App::noteMissingDialUpNotification() {
    m_manager->Settings().m_showWindow |= kShowWindowNoDialUp;
}

void CHV4App::startSamplingThread() {
    if (m_perf)
        m_perf->Start();
}

// The permission list drops the entries of files that are gone and asks about files that changed.
// There is no file-system redirection on this host to switch off around it.
void CHV4App::checkPermissionListIntegrity() {
    if (!m_permissions)
        return;
    const auto result = checkPermissionList(m_registry, *m_permissions, RuleBaseInfoKey(), *m_changedApps,
                                            [this] { m_manager->PushRules(); });
    if (result.execDropped || result.monitorDropped)
        print("permission list: " + std::to_string(result.execDropped) + " execution and " +
              std::to_string(result.monitorDropped) + " permission entries of gone files dropped");
}

// The same changed-file check over every application of the rule base.
void CHV4App::checkRuleBaseIntegrity() {
    checkRuleBase(m_registry, m_manager->Apps(), RuleBaseInfoKey(), *m_changedApps,
                  [this] { m_manager->PushRules(); });
}

// From here on the driver settles process operations from the shared table.
void CHV4App::sharePermissionTable() {
    if (!m_permissions)
        return;
    m_permissions->SharePermissionBlock();
    const std::string helpViewer = ResolveExecutableName(m_registry, kHelpViewer);
    if (!helpViewer.empty())
        for (uint32_t category : kHelpViewerCategories)
            m_permissions->SetPermission(helpViewer, category, kPermAllowed);
    m_permissions->SavePermissions(false);
}

// The rule base and the rule manager's settings are saved once the passes above are done. The
// application's own settings are saved too, so that a kill right after start-up keeps what the
// integrity passes added to them.
void CHV4App::finalSaves() {
    m_manager->SaveAll();
    m_appSettings.save(m_registry);
}

void CHV4App::watchInstanceEvent() {
    if (!m_instanceEvent)
        return;
    m_instanceWatch = m_loop.watchReadable(m_instanceEvent->waitHandle(), [this] { onInstanceSignalled(); });
}

// The main window's timers, which run only while they have work. The performance baseline's
// 5-minute save is the monitoring's own.
void CHV4App::startMainWindowTimers() {
    m_events->StartTimers();
}

void CHV4App::onInstanceSignalled() {
    if (!m_instanceEvent || !m_instanceEvent->consume())
        return;
    print("another start: main window brought to the front");
    if (m_desktop)
        m_desktop->showMainWindow();
    if (m_appSettings.m_log)
        trace("another start: main window brought to the front");
}

void CHV4App::onNotificationReady() {
    auto bytes = m_notifications.completeRead();
    if (!bytes) {
        if (m_notifications.readOutstanding())
            return; // only part of the answer has arrived
    } else if (auto record = NotificationRecord::decode(*bytes)) {
        ++m_notificationsRead;
        print(describeNotification(*record));
        m_events->Dispatch(*record);
    }
    // Exactly one read is outstanding at any time: the next is issued when this step is done. A channel
    // that broke on the answer, or on this request (a driver killed with answers still queued for
    // the controller), is given up here and the driver looked for again.
    if (!m_notifications.issueRead())
        driverLost();
}

void CHV4App::writeReports() {
    if (m_options.reportDir.empty())
        return;
    std::vector<FirewallLogLine> lines;
    if (m_events)
        lines = m_events->FirewallLog().Lines();
    DriverPortOwners owners(m_device);
    if (!writeExitReports(m_options.reportDir, lines, m_host, &owners, &m_serviceNames,
                          currentReportContext()))
        print("could not write every report into " + m_options.reportDir);
}

int CHV4App::run() {
    const int code = m_loop.run();
    shutdown();
    return code == 0 && m_saveFailures.anyUnsaved() ? kExitUnsavedChanges : code;
}

void CHV4App::requestExit() {
    m_loop.quit(0);
}

void CHV4App::closeDriver(bool save) {
    // Filtering exists only while the controller runs: the driver is always left allowing all, also
    // when the rule manager never came up or the product is being removed (nothing is saved then).
    if (m_manager && save)
        m_manager->Shutdown();
    // A connection that broke during the run is made again for this last instruction.
    m_device.reopenIfBroken();
    m_device.setFilterMode(kModeAllowAll);
    m_device.close();
    if (m_notificationWatch)
        m_loop.unwatch(m_notificationWatch);
    m_notificationWatch = 0;
    m_notifications.close();
}

void CHV4App::stopTimers() {
    if (m_reconnection)
        m_reconnection->stop();
    if (m_events)
        m_events->StopTimers();
    if (m_instanceWatch)
        m_loop.unwatch(m_instanceWatch);
    m_instanceWatch = 0;
}

void CHV4App::shutdown() {
    shutdownOnce();
}

// The saves of the shutdown routine, from the crash handler. By now the handler has withdrawn the
// permission block, left the driver allowing all traffic and let go of the instance event; every
// device call fails from then on, so nothing here talks to the driver. A shutdown already under way
// is not run a second time: its own saves are what crashed, or they run on another thread. Whatever
// needs the event loop's thread (timers, alerts, reports, the log) is left alone, and the watchdog
// ends the process should a save wait for a lock the crashed thread holds. A crash during start-up
// touches neither the store nor the start-up's objects: the main thread may still be reading and
// writing them (its passes and first saves run after the sampling thread starts), and two threads on
// one store connection damage each other's statements. The process's end lets go of its events.
void CHV4App::crashShutdown() {
    if (g_shutdownDone.exchange(true))
        return;
    setNamedEvent(kExitEventName);
    if (m_started.load()) {
        m_aliveEvent.reset();
        if (productMarkedForRemoval(m_registry))
            removeProductKeys();
        else
            saveBeforeExit(true);
    }
    setNamedEvent(kExitEventName);
    setNamedEvent(kFilteringOffEventName);
}

void CHV4App::removeProductKeys() {
    // A key the store could not remove is counted by the store; nothing is left to do about it.
    m_registry.transaction([&] {
        (void)m_registry.deleteTree(RegRoot::CurrentUser, kProductKey);
        // The company key goes too, but only once no other product of the company keeps a key in it.
        std::string other;
        if (m_registry.enumSubKey(RegRoot::CurrentUser, kCompanyKey, 0, other) == RegStatus::NotFound)
            (void)m_registry.deleteTree(RegRoot::CurrentUser, kCompanyKey);
        return true;
    });
}

// The saves of an exit that keeps the product, up to the rule manager's last save in closeDriver.
void CHV4App::saveBeforeExit(bool crashing) {
    if (m_quarantine)
        m_quarantine->SaveQuarantine();
    crashIfTestAsks("save");
    m_appSettings.save(m_registry);
    if (m_manager && !m_manager->Apps().Empty()) {
        m_manager->SaveAll();
        if (m_mail)
            m_mail->SaveMailLists();
        // At a crash the sampling thread may still run, or be the crashed thread holding the check
        // list's lock: the save then waits, and the watchdog ends the process.
        if (m_perf)
            m_perf->Save();
    }
    if (!m_permissions)
        return;
    // The permission table is saved in full and unmapped; the driver let go of it already. At a
    // crash other threads may still read the table, so it stays mapped.
    if (crashing)
        m_permissions->SavePermissions(true);
    else
        m_permissions->ReleasePermissionBlock();
}

void CHV4App::shutdownOnce() {
    if (g_shutdownDone.exchange(true))
        return;
    setNamedEvent(kExitEventName);
    m_device.sharePermissions(-1);
    m_aliveEvent.reset();
    // The window's commands go before the parts they work on.
    m_windowCommands.reset();
    stopTimers();
    // The thread is stopped before anything it reads goes away.
    if (m_perf)
        m_perf->Stop();
    // Alerts still waiting refuse what they hold, so no operation stays held by a program that ends.
    if (m_events)
        m_events->Discard();
    if (m_desktop)
        m_desktop->destroyWindows();

    // The reports list the ports while the driver can still name their owners.
    writeReports();
    const bool removing = productMarkedForRemoval(m_registry);
    if (removing) {
        removeProductKeys();
        m_permissions.reset();
        closeDriver(false);
    } else {
        // The exit's saves write everything the store holds: what earlier failures missed too.
        m_store.saveAndSettle([this] {
            if (m_started)
                saveBeforeExit(false);
            // Whatever was not released above is dropped unsaved; the driver already let go of it.
            m_permissions.reset();
            closeDriver(m_started);
        });
    }
    setNamedEvent(kExitEventName);
    setNamedEvent(kFilteringOffEventName);
    m_log.close();
    if (m_log.rowsDropped() > 0)
        m_saveFailures.lost(SavedData::LogDatabase);
    if (m_saveFailures.anyUnsaved())
        tell(m_saveFailures.summary());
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
        return head + " SMTP \"" + printableText(r.smtpText()) + "\"";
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
