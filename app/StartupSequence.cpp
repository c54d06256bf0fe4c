#include "app/StartupSequence.h"

#include "app/AppParts.h"
#include "app/HV4App.h"
#include "app/OwnComponents.h"
#include "app/StartupChecks.h"
#include "driver/ProcessActivity.h"
#include "platform/Diagnostics.h"
#include "platform/DriveMap.h"
#include "platform/ModulePath.h"
#include "platform/RegistryValues.h"
#include "platform/ShortNames.h"
#include "platform/SpecialFolders.h"
#include "rules/ExecutableSearch.h"
#include "rules/RuleBaseStore.h"
#include "settings/ProductEvents.h"

#include <clocale>
#include <exception>
#include <functional>
#include <string>

namespace hv {
namespace {

constexpr char kBrowseNewProcessKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BrowseNewProcess";
// The help viewer may start and read every process: help pages open from the main window.
constexpr char kHelpViewer[] = "hh.exe";
constexpr uint32_t kHelpViewerCategories[] = {0, 1, 16};
// "Show Window" bit that tells the main window no dial-up notification is available.
constexpr uint32_t kShowWindowNoDialUp = 8;

std::string longPathOrEmpty(const std::string& path) {
    return longPathName(path).value_or(std::string());
}

// The hooks that reach the performance monitoring are made before it is.
std::function<void()> whenPerf(AppParts& parts, void (PerfMonitoring::*step)()) {
    return [&parts, step] {
        if (parts.perf)
            (parts.perf.get()->*step)();
    };
}

// What the performance monitoring asks of the rest of the program, and what it tells it.
PerfMonitoringHooks perfMonitoringHooks(AppParts& parts) {
    PerfMonitoringHooks hooks;
    hooks.inProcessTraining = [&parts] { return parts.settings.processTrainingRunning(); };
    hooks.endProcess = [&parts](uint32_t pid) { return parts.policy->EndProcess(pid); };
    hooks.isSystemProcess = [&parts](const std::string& path) { return parts.policy->IsSystemProcess(path); };
    hooks.isOwnOrTrusted = [&parts](const std::string& path) {
        return IsTrustedApplication(*parts.publishers, path, parts.settings.m_publishers);
    };
    hooks.verifyPublisher = [&parts](const std::string& path, std::string& publisher) {
        return parts.publishers->IsVerifiedPublisher(path, publisher);
    };
    hooks.alertOpen = [&parts] { return parts.events && parts.events->Alerts().perfAlertShown(); };
    hooks.beep = [&parts] {
        if (parts.events)
            parts.events->Views().beep();
    };
    hooks.showAlert = [&parts](const PerfAlertFields& fields) {
        if (parts.events)
            parts.events->Alerts().showPerfAlert(fields);
    };
    hooks.output = parts.output.printer();
    hooks.baselinesSaved = [&parts](const std::string& failure) {
        parts.saveFailures.ended(SavedData::PerfBaselines, failure);
    };
    return hooks;
}

} // namespace

StartupSequence::StartupSequence(AppParts& parts, CHV4App& app) : m_parts(parts), m_app(app) {}

void StartupSequence::makeParts() {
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
}

void StartupSequence::beginRunning() {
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
}

void StartupSequence::initialiseFramework() {
    std::setlocale(LC_TIME, "");
}

// The signature checks of files and their publishers. The catalogs are looked up in the drive's
// catalog folder.
void StartupSequence::createPublisherVerifier() {
    m_parts.publishers = std::make_unique<PublisherVerifier>();
}

// The event that shows the product's other component that the controller is alive; shutdown closes
// it first.
void StartupSequence::createAliveEvent() {
    m_parts.aliveEvent = NamedEvent::create(kAliveEventName);
}

// The driver lets the product's own programs act without asking, so it is told which they are.
void StartupSequence::sendOwnComponentPaths() {
    m_parts.ownPath = hostToWindowsPath(modulePath()).value_or(std::string());
    // Process activities made for the program itself carry the same Windows form of its path.
    ProcessActivity::setOwnPath(m_parts.ownPath);
    m_parts.device.setOwnPaths(ownComponentPaths(m_parts.registry, m_parts.ownPath));
}

// The rule manager is made here, unloaded, because the e-mail monitor reads its settings.
void StartupSequence::loadSettingsAndMailBaselines() {
    m_parts.settings.load(m_parts.registry);
    ManagerOptions options;
    // Host names resolve on their own thread; the result is applied here, on the loop's thread.
    options.post = [&parts = m_parts](CHostResolver::Task task) { parts.loop.post(std::move(task)); };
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
void StartupSequence::openLogDatabase() {
    m_parts.log.setRetention(readLogRetention(m_parts.registry));
    m_parts.log.openInDataFolder();
}

// The names of well-known ports, shown beside port numbers in the packet texts.
void StartupSequence::loadServiceNames() {
    m_parts.serviceNames.loadInstalled();
}

// The rule base, the profile and the filter mode (sent to the driver), then the permission table. A
// failure here is swallowed and start-up goes on with what came up.
void StartupSequence::loadRuleManagerState() {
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

void StartupSequence::createPermissionTable() {
    PermissionSources sources;
    sources.apps = &m_parts.manager->Apps();
    sources.parents = &m_parts.manager->Parents();
    sources.quarantineTraining = [&parts = m_parts] { return parts.settings.applicationTrainingRunning(); };
    sources.ownPath = m_parts.ownPath;
    m_parts.permissions =
        std::make_unique<CPermissionTable>(m_parts.registry, m_parts.device, std::move(sources));
    // The table loads its lists (or the defaults) and gives the program itself every permission.
    if (!m_parts.permissions->CreatePermissionBlock())
        m_parts.permissions.reset();
}

// The controller's own web traffic never raises an alert: the rule base gets a rule set for the
// program when it has none.
void StartupSequence::createOwnProgramRule() {
    if (ensureOwnProgramRule(m_parts.registry, *m_parts.manager, m_parts.ownPath))
        m_parts.output.print("own rule set created for " + m_parts.ownPath);
}

// New browser windows open in a process of their own, which process inspection can tell apart. The
// machine's key may refuse the write; that changes nothing else.
void StartupSequence::setBrowseNewProcess() {
    for (RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
        (void)m_parts.registry.createKey(root, kBrowseNewProcessKey);
        (void)writeString(m_parts.registry, root, kBrowseNewProcessKey, "BrowseNewProcess", "yes");
    }
}

// The quarantine, the decision policy that works with it, and the performance monitoring with its
// baseline. The monitoring's sampling thread starts later, once notifications are read
// (startSamplingThread).
void StartupSequence::loadQuarantineAndPerfBaseline() {
    m_parts.quarantine = std::make_unique<CQuarantine>(m_parts.registry, m_parts.settings);
    m_parts.quarantine->ReloadQuarantine();
    createDecisionPolicy();

    PerfMonitoringSources sources{&m_parts.manager->Apps(), &m_parts.manager->Parents(),
                                  m_parts.permissions.get()};
    PerfMonitoringConfig config;
    config.timing = perfTimingFromEnvironment();
    m_parts.perf = std::make_unique<PerfMonitoring>(m_parts.loop, m_parts.host, sources,
                                                    perfMonitoringHooks(m_parts), std::move(config));
    m_parts.perf->ApplySettings(m_parts.manager->Settings());
    m_parts.perf->Load();
}

// The event context is made with the policy: every part it names is up by now. The alert windows and
// what comes with them are added when the main window is made.
void StartupSequence::createDecisionPolicy() {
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
    m_parts.context->rebuildPerfChecks = whenPerf(m_parts, &PerfMonitoring::RebuildCheckList);
    m_parts.context->foldPerfSamples = [&parts = m_parts](const CPerfCheck* check, uint32_t pid) {
        if (parts.perf)
            parts.perf->FoldIntoBaseline(check, pid);
    };
    m_parts.policy = std::make_unique<CDSManager>(*m_parts.context);
}

// The main window is the event handling with its alert windows; without a display it is the
// headless stand-in, which answers each alert as it would be shown.
void StartupSequence::createMainWindow() {
    if (!m_parts.options.headless && !m_parts.desktop)
        m_parts.output.print("no windows in this run: running headless");
    m_parts.changeDecisions = std::make_unique<ChangedApplicationDecisions>(
        *m_parts.context,
        [&parts = m_parts](std::string_view path) { return parts.policy->IsSystemProcess(path); },
        RuleBaseInfoKey());
    m_parts.changedApps = std::make_unique<HeadlessChangedApplications>(
        *m_parts.changeDecisions, m_parts.options.answer, m_parts.output.printer());
    m_parts.context->confirmChange = [&parts = m_parts](CHVApp& app, uint32_t) {
        return parts.changedApps->Ask(app);
    };
    MailHooks mailHooks = makeMailHooks(*m_parts.context);
    mailHooks.listsSaved = [&parts = m_parts](const std::string& failure) {
        parts.saveFailures.ended(SavedData::MailLists, failure);
    };
    m_parts.mail->SetHooks(std::move(mailHooks));
    AlertViews* windows = m_parts.desktop ? &m_parts.desktop->alertViews() : nullptr;
    m_parts.events =
        std::make_unique<EventHandling>(*m_parts.context, *m_parts.policy, m_parts.options.answer,
                                        m_parts.loop, m_parts.output.printer(), windows);
    createWindowCommands();
    if (m_parts.desktop) {
        m_parts.desktop->attachAlerts(m_parts.events->Alerts());
        m_parts.desktop->createMainWindow(m_app);
    }
}

// The commands of the main window's pages and menus, over the parts made so far.
void StartupSequence::createWindowCommands() {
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
    parts.rebuildPerfChecks = whenPerf(m_parts, &PerfMonitoring::RebuildCheckList);
    parts.resetPerfChecks = whenPerf(m_parts, &PerfMonitoring::ResetCheckList);
    m_parts.windowCommands = std::make_unique<WindowCommands>(std::move(parts));
}

// The main window is shown on the first run and when the settings ask for it.
void StartupSequence::checkFirstRun() {
    m_firstRun = hv::checkFirstRun(m_parts.registry);
    if (m_firstRun || (m_parts.manager->Settings().m_showWindow & 1)) {
        m_parts.output.print("main window shown");
        if (m_parts.desktop)
            m_parts.desktop->showMainWindow();
    }
}

// The e-mail checkers learn the baseline once; e-mail training goes on while its days last.
void StartupSequence::evaluateMailCheckers() {
    m_parts.mail->Checkers().Learn(m_parts.mail->Base());
    m_parts.mail->UpdateMailTraining();
}

// From the first read on, the driver reports to the controller. The program's own file needs no check
// of its own here: its rule set records the file's identity like every other application's, so the
// rule base's changed-file pass (checkRuleBaseIntegrity) checks it. A driver that went away during
// start-up is looked for as one that goes away later.
void StartupSequence::startNotificationReads() {
    m_parts.link.start();
}

// There is no dial-up notification on this host, so the main window is told so.
void StartupSequence::noteMissingDialUpNotification() {
    m_parts.manager->Settings().m_showWindow |= kShowWindowNoDialUp;
}

void StartupSequence::startSamplingThread() {
    if (m_parts.perf)
        m_parts.perf->Start();
}

// The permission list drops the entries of files that are gone and asks about files that changed.
// There is no file-system redirection on this host to switch off around it.
void StartupSequence::checkPermissionListIntegrity() {
    if (!m_parts.permissions)
        return;
    const auto result =
        checkPermissionList(m_parts.registry, *m_parts.permissions, RuleBaseInfoKey(), *m_parts.changedApps,
                            [&parts = m_parts] { parts.manager->PushRules(); });
    if (result.execDropped || result.monitorDropped)
        m_parts.output.print("permission list: " + std::to_string(result.execDropped) + " execution and " +
                             std::to_string(result.monitorDropped) +
                             " permission entries of gone files dropped");
}

// The same changed-file check over every application of the rule base.
void StartupSequence::checkRuleBaseIntegrity() {
    checkRuleBase(m_parts.registry, m_parts.manager->Apps(), RuleBaseInfoKey(), *m_parts.changedApps,
                  [&parts = m_parts] { parts.manager->PushRules(); });
}

// From here on the driver settles process operations from the shared table.
void StartupSequence::sharePermissionTable() {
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
void StartupSequence::finalSaves() {
    m_parts.manager->SaveAll();
    m_parts.settings.save(m_parts.registry);
}

// A later start brings the main window to the front from now on.
void StartupSequence::watchInstanceEvent() {
    m_parts.instance.watch(m_parts.loop, m_parts.output, m_parts.desktop, m_parts.settings);
}

// The main window's timers, which run only while they have work. The performance baseline's
// 5-minute save is the monitoring's own.
void StartupSequence::startMainWindowTimers() {
    m_parts.events->StartTimers();
}

} // namespace hv
