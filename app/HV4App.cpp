#include "app/HV4App.h"

#include "app/CrashHandler.h"
#include "app/ExitCodes.h"
#include "app/NotificationLine.h"
#include "app/OwnComponents.h"
#include "app/StartupChecks.h"
#include "driver/ProcessActivity.h"
#include "logging/Reports.h"
#include "platform/Diagnostics.h"
#include "platform/DriveMap.h"
#include "platform/Files.h"
#include "platform/ModulePath.h"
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

std::string longPathOrEmpty(const std::string& path) {
    return longPathName(path).value_or(std::string());
}

} // namespace

CHV4App* currentApplication() {
    return g_application;
}

CHV4App::CHV4App(const CommandLine& options, EventLoop& loop, Registry& registry, Output output)
    : m_parts(options, loop, registry, std::move(output)) {
    g_application = this;
    m_parts.store.setSaveAll([this] { m_shutdown.saveSettingsStore(); });
}

CHV4App::~CHV4App() {
    // Everything that calls back into the rule base or the policy goes first.
    m_parts.windowCommands.reset();
    m_parts.perf.reset();
    m_parts.events.reset();
    if (g_application == this) {
        setCrashDriverStop(nullptr);
        setCrashInstanceEvent(nullptr);
        g_application = nullptr;
    }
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
    if (!m_parts.instance.claim(m_parts.output)) {
        m_startFailure = kExitAlreadyRunning;
        return false;
    }
    setCrashShutdownHook(&runCrashShutdown);
    setCrashDriverStop(&m_parts.device.emergencyStop());
    setCrashInstanceEvent(m_parts.instance.event());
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
    m_parts.settings.forceQuarantineMode();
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
    m_parts.instance.watch(m_parts.loop, m_parts.output, m_parts.desktop, m_parts.settings);
    startMainWindowTimers();
    m_parts.started = true;
    m_parts.output.print("started: filter mode " +
                         std::to_string(m_parts.manager->Settings().m_firewallStatus));
    return true;
}

// Times are written the user's way: the time category follows the environment's locale.
void CHV4App::initialiseFramework() {
    std::setlocale(LC_TIME, "");
}

// The device stays open for the whole run: here it is one socket, not a handle per call.
bool CHV4App::openDriver() {
    if (m_parts.device.open())
        return true;
    m_startFailure = kExitNoDriver;
    m_parts.output.print("cannot reach the filter driver: " + m_parts.device.openError());
    const uint32_t message = diagnoseMissingDevice(
        m_parts.registry, [](const std::string& windowsPath) { return fileExists(windowsPath); });
    reportFatalMessage(message);
    return false;
}

// An installation that still waits for a restart to complete must not run yet.
bool CHV4App::installationComplete() {
    if (!installationPendingRestart(m_parts.registry))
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
            m_parts.output.print(
                "waiting up to " +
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
    m_parts.output.print("asked to end during start-up");
    shutdown();
    return false;
}

// The signature checks of files and their publishers. The catalogs are looked up in the drive's
// catalog folder.
void CHV4App::createPublisherVerifier() {
    m_parts.publishers = std::make_unique<PublisherVerifier>();
}

// The event that shows the product's other component that the controller is alive; shutdown closes
// it first.
void CHV4App::createAliveEvent() {
    m_parts.aliveEvent = NamedEvent::create(kAliveEventName);
}

// The driver lets the product's own programs act without asking, so it is told which they are.
void CHV4App::sendOwnComponentPaths() {
    m_parts.ownPath = hostToWindowsPath(modulePath()).value_or(std::string());
    // Process activities made for the program itself carry the same Windows form of its path.
    ProcessActivity::setOwnPath(m_parts.ownPath);
    m_parts.device.setOwnPaths(ownComponentPaths(m_parts.registry, m_parts.ownPath));
}

// The rule manager is made here, unloaded, because the e-mail monitor reads its settings.
void CHV4App::loadSettingsAndMailBaselines() {
    m_parts.settings.load(m_parts.registry);
    ManagerOptions options;
    // Host names resolve on their own thread; the result is applied here, on the loop's thread.
    options.post = [this](CHostResolver::Task task) { m_parts.loop.post(std::move(task)); };
    m_parts.manager =
        std::make_unique<CHVManager>(m_parts.registry, m_parts.device, m_parts.host, std::move(options));
    // The monitor's hooks reach the alert windows, which come later (createMainWindow).
    m_parts.mail = std::make_unique<CMailMonitor>(m_parts.manager->Settings(), dataFolder());
    m_parts.mail->LoadMailLists();
}

// Without a log the controller runs on. The log says in the output and the trace what went wrong
// with its file, and what it did about it; the event handling writes to it all the same, so that it
// picks up again once its folder has room. The history it keeps is bounded by the log's own key,
// read once here.
void CHV4App::openLogDatabase() {
    m_parts.log.setRetention(readLogRetention(m_parts.registry));
    m_parts.log.openInDataFolder();
}

// The names of well-known ports, shown beside port numbers in the packet texts.
void CHV4App::loadServiceNames() {
    m_parts.serviceNames.loadInstalled();
}

// The rule base, the profile and the filter mode (sent to the driver), then the permission table. A
// failure here is swallowed and start-up goes on with what came up.
void CHV4App::loadRuleManagerState() {
    try {
        m_parts.manager->LoadAll();
        setNamedEvent(kFilteringOnEventName);
        createPermissionTable();
    } catch (const std::exception& error) {
        // Only an allocation failure or a library error can come this far: the stores report their
        // own failures as results.
        m_parts.output.print(std::string("the rule base could not be loaded in full: ") + error.what());
        trace("the rule base could not be loaded in full: %s", error.what());
    }
}

void CHV4App::createPermissionTable() {
    PermissionSources sources;
    sources.apps = &m_parts.manager->Apps();
    sources.parents = &m_parts.manager->Parents();
    sources.quarantineTraining = [this] { return m_parts.settings.applicationTrainingRunning(); };
    sources.ownPath = m_parts.ownPath;
    m_parts.permissions =
        std::make_unique<CPermissionTable>(m_parts.registry, m_parts.device, std::move(sources));
    // The table loads its lists (or the defaults) and gives the program itself every permission.
    if (!m_parts.permissions->CreatePermissionBlock())
        m_parts.permissions.reset();
}

// The controller's own web traffic never raises an alert: the rule base gets a rule set for the
// program when it has none.
void CHV4App::createOwnProgramRule() {
    if (ensureOwnProgramRule(m_parts.registry, *m_parts.manager, m_parts.ownPath))
        m_parts.output.print("own rule set created for " + m_parts.ownPath);
}

// New browser windows open in a process of their own, which process inspection can tell apart. The
// machine's key may refuse the write; that changes nothing else.
void CHV4App::setBrowseNewProcess() {
    for (RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
        m_parts.registry.createKey(root, kBrowseNewProcessKey);
        writeString(m_parts.registry, root, kBrowseNewProcessKey, "BrowseNewProcess", "yes");
    }
}

// The quarantine, the decision policy that works with it, and the performance monitoring with its
// baseline. The monitoring's sampling thread starts later, once notifications are read
// (startSamplingThread).
void CHV4App::loadQuarantineAndPerfBaseline() {
    m_parts.quarantine = std::make_unique<CQuarantine>(m_parts.registry, m_parts.settings);
    m_parts.quarantine->ReloadQuarantine();
    createDecisionPolicy();

    PerfMonitoringSources sources{&m_parts.manager->Apps(), &m_parts.manager->Parents(),
                                  m_parts.permissions.get()};
    PerfMonitoringHooks hooks;
    hooks.inProcessTraining = [this] { return m_parts.settings.processTrainingRunning(); };
    hooks.endProcess = [this](uint32_t pid) { return m_parts.policy->EndProcess(pid); };
    hooks.isSystemProcess = [this](const std::string& path) { return m_parts.policy->IsSystemProcess(path); };
    hooks.isOwnOrTrusted = [this](const std::string& path) {
        return IsTrustedApplication(*m_parts.publishers, path, m_parts.settings.m_publishers);
    };
    hooks.verifyPublisher = [this](const std::string& path, std::string& publisher) {
        return m_parts.publishers->IsVerifiedPublisher(path, publisher);
    };
    hooks.alertOpen = [this] { return m_parts.events && m_parts.events->Alerts().perfAlertShown(); };
    hooks.beep = [this] {
        if (m_parts.events)
            m_parts.events->Views().beep();
    };
    hooks.showAlert = [this](const PerfAlertFields& fields) {
        if (m_parts.events)
            m_parts.events->Alerts().showPerfAlert(fields);
    };
    hooks.output = m_parts.output.printer();
    hooks.baselinesSaved = [this](const std::string& failure) {
        m_parts.saveFailures.ended(SavedData::PerfBaselines, failure);
    };
    PerfMonitoringConfig config;
    config.timing = perfTimingFromEnvironment();
    m_parts.perf = std::make_unique<PerfMonitoring>(m_parts.loop, m_parts.host, sources, std::move(hooks),
                                                    std::move(config));
    m_parts.perf->ApplySettings(m_parts.manager->Settings());
    m_parts.perf->Load();
}

// The event context is made with the policy: every part it names is up by now. The alert windows and
// what comes with them are added when the main window is made.
void CHV4App::createDecisionPolicy() {
    m_parts.paths = std::make_unique<ProcessPathResolver>(
        &m_parts.device, &m_parts.host, specialFolderPath(SpecialFolder::Windows), &longPathOrEmpty);
    m_parts.context = std::make_unique<EventContext>(EventContext{
        .reg = m_parts.registry,
        .device = m_parts.device,
        .host = m_parts.host,
        .paths = *m_parts.paths,
        .settings = m_parts.settings,
        .manager = *m_parts.manager,
        .quarantine = *m_parts.quarantine,
        .mail = *m_parts.mail,
        .publishers = *m_parts.publishers,
        .serviceNames = m_parts.serviceNames,
        .permissions = m_parts.permissions.get(),
        .log = &m_parts.log,
    });
    m_parts.context->rebuildPerfChecks = [this] {
        if (m_parts.perf)
            m_parts.perf->RebuildCheckList();
    };
    m_parts.context->foldPerfSamples = [this](const CPerfCheck* check, uint32_t pid) {
        if (m_parts.perf)
            m_parts.perf->FoldIntoBaseline(check, pid);
    };
    m_parts.policy = std::make_unique<CDSManager>(*m_parts.context);
}

// The main window is the event handling with its alert windows; without a display it is the
// headless stand-in, which answers each alert as it would be shown.
void CHV4App::createMainWindow() {
    if (!m_parts.options.headless && !m_parts.desktop)
        m_parts.output.print("no windows in this run: running headless");
    m_parts.changeDecisions = std::make_unique<ChangedApplicationDecisions>(
        *m_parts.context, [this](std::string_view path) { return m_parts.policy->IsSystemProcess(path); },
        RuleBaseInfoKey());
    m_parts.changedApps = std::make_unique<HeadlessChangedApplications>(
        *m_parts.changeDecisions, m_parts.options.answer, m_parts.output.printer());
    m_parts.context->confirmChange = [this](CHVApp& app, uint32_t) { return m_parts.changedApps->Ask(app); };
    MailHooks mailHooks = makeMailHooks(*m_parts.context);
    mailHooks.listsSaved = [this](const std::string& failure) {
        m_parts.saveFailures.ended(SavedData::MailLists, failure);
    };
    m_parts.mail->SetHooks(std::move(mailHooks));
    AlertViews* windows = m_parts.desktop ? &m_parts.desktop->alertViews() : nullptr;
    m_parts.events =
        std::make_unique<EventHandling>(*m_parts.context, *m_parts.policy, m_parts.options.answer,
                                        m_parts.loop, m_parts.output.printer(), windows);
    createWindowCommands();
    if (m_parts.desktop) {
        m_parts.desktop->attachAlerts(m_parts.events->Alerts());
        m_parts.desktop->createMainWindow(*this);
    }
}

// The commands of the main window's pages and menus, over the parts made so far.
void CHV4App::createWindowCommands() {
    m_parts.portOwners = std::make_unique<DriverPortOwners>(m_parts.device);
    WindowParts parts{.reg = m_parts.registry,
                      .manager = *m_parts.manager,
                      .host = m_parts.host,
                      .settings = m_parts.settings,
                      .permissions = m_parts.permissions.get(),
                      .quarantine = m_parts.quarantine.get(),
                      .mail = m_parts.mail.get(),
                      .portOwners = m_parts.portOwners.get(),
                      .serviceNames = &m_parts.serviceNames};
    parts.rebuildPerfChecks = [this] {
        if (m_parts.perf)
            m_parts.perf->RebuildCheckList();
    };
    parts.resetPerfChecks = [this] {
        if (m_parts.perf)
            m_parts.perf->ResetCheckList();
    };
    m_parts.windowCommands = std::make_unique<WindowCommands>(std::move(parts));
}

// The main window is shown on the first run and when the settings ask for it.
void CHV4App::checkFirstRun() {
    m_firstRun = hv::checkFirstRun(m_parts.registry);
    if (m_firstRun || (m_parts.manager->Settings().m_showWindow & 1)) {
        m_parts.output.print("main window shown");
        if (m_parts.desktop)
            m_parts.desktop->showMainWindow();
    }
}

// The e-mail checkers learn the baseline once; e-mail training goes on while its days last.
void CHV4App::evaluateMailCheckers() {
    m_parts.mail->Checkers().Learn(m_parts.mail->Base());
    m_parts.mail->UpdateMailTraining();
}

// From the first read on, the driver reports to the controller. The program's own file needs no check
// of its own here: its rule set records the file's identity like every other application's, so the
// rule base's changed-file pass (checkRuleBaseIntegrity) checks it. A driver that went away during
// start-up is looked for as one that goes away later.
void CHV4App::startNotificationReads() {
    m_parts.link.start();
}

// There is no dial-up notification on this host, so the main window is told so.
void CHV4App::noteMissingDialUpNotification() {
    m_parts.manager->Settings().m_showWindow |= kShowWindowNoDialUp;
}

void CHV4App::startSamplingThread() {
    if (m_parts.perf)
        m_parts.perf->Start();
}

// The permission list drops the entries of files that are gone and asks about files that changed.
// There is no file-system redirection on this host to switch off around it.
void CHV4App::checkPermissionListIntegrity() {
    if (!m_parts.permissions)
        return;
    const auto result = checkPermissionList(m_parts.registry, *m_parts.permissions, RuleBaseInfoKey(),
                                            *m_parts.changedApps, [this] { m_parts.manager->PushRules(); });
    if (result.execDropped || result.monitorDropped)
        m_parts.output.print("permission list: " + std::to_string(result.execDropped) + " execution and " +
                             std::to_string(result.monitorDropped) +
                             " permission entries of gone files dropped");
}

// The same changed-file check over every application of the rule base.
void CHV4App::checkRuleBaseIntegrity() {
    checkRuleBase(m_parts.registry, m_parts.manager->Apps(), RuleBaseInfoKey(), *m_parts.changedApps,
                  [this] { m_parts.manager->PushRules(); });
}

// From here on the driver settles process operations from the shared table.
void CHV4App::sharePermissionTable() {
    if (!m_parts.permissions)
        return;
    m_parts.permissions->SharePermissionBlock();
    const std::string helpViewer = ResolveExecutableName(m_parts.registry, kHelpViewer);
    if (!helpViewer.empty())
        for (uint32_t category : kHelpViewerCategories)
            m_parts.permissions->SetPermission(helpViewer, category, kPermAllowed);
    m_parts.permissions->SavePermissions(false);
}

// The rule base and the rule manager's settings are saved once the passes above are done. The
// application's own settings are saved too, so that a kill right after start-up keeps what the
// integrity passes added to them.
void CHV4App::finalSaves() {
    m_parts.manager->SaveAll();
    m_parts.settings.save(m_parts.registry);
}

// The main window's timers, which run only while they have work. The performance baseline's
// 5-minute save is the monitoring's own.
void CHV4App::startMainWindowTimers() {
    m_parts.events->StartTimers();
}

int CHV4App::run() {
    const int code = m_parts.loop.run();
    shutdown();
    return code == 0 && m_parts.saveFailures.anyUnsaved() ? kExitUnsavedChanges : code;
}

void CHV4App::requestExit() {
    m_parts.loop.quit(0);
}

void CHV4App::shutdown() {
    m_shutdown.run();
}

// The crash path's saves (ShutdownRoutine::crash) keep the delicate order they need there.
void CHV4App::crashShutdown() {
    m_shutdown.crash();
}

void CHV4App::endSession() {
    shutdown();
    setNamedEvent(kSessionEndEventName);
    m_parts.loop.quit(0);
}

} // namespace hv
