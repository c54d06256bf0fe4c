/*
 * Settles held process operations by rule where it can and passes the rest to the alert sink. The
 * decision routine tries trust, installer ancestry, quarantine training and stored refusals in a
 * fixed order, and each branch either answers or gives the details object away. Both verdict
 * routines first update the permission table, the quarantine or the per-process memory, then
 * answer the driver, and save the permission table last. The system-process and installer tests
 * compare against full paths that are resolved from bare file names once and then cached.
 */
#include "events/DSManager.h"

#include "driver/DeviceControl.h"
#include "driver/ProcessPath.h"
#include "inspection/PermissionBlock.h"
#include "inspection/Permissions.h"
#include "inspection/Quarantine.h"
#include "platform/AsciiCase.h"
#include "platform/HostServices.h"
#include "platform/SpecialFolders.h"
#include "rules/ExecutableSearch.h"
#include "settings/GeneralSettings.h"

#include <mutex>
#include <string>

namespace hv {

namespace {

// Kept in lower case because the path is lowered before the comparison; the closing backslash
// makes the match end at a whole folder name.
constexpr std::string_view kSystemRootPrefix = "\\systemroot\\";

// The programs whose own operations are never ended or suspended.
constexpr std::string_view kSystemProcessNames[] = {
    "services.exe", "svchost.exe", "lsass.exe",    "spoolsv.exe", "HV6.exe",
    "hvsvc.exe",    "csrss.exe",   "userinit.exe", "smss.exe",    "winlogon.exe",
};

constexpr std::string_view kMsiexec = "msiexec.exe";
constexpr std::string_view kWuauclt = "wuauclt.exe";
constexpr std::string_view kSvchost = "svchost.exe";
constexpr std::string_view kInodist = "inodist.exe";
constexpr std::string_view kUpdateStub = "hvupdstub.exe";

// The texts a process-start activity carries, in order, and the started process's PID after them.
struct StartTexts {
    std::string first;
    std::string second;
    std::string third;
    uint32_t pid = 0;
};

// Stops at the first missing text, leaving the later ones empty and the PID 0, so callers always
// get a usable, possibly partial, result.
StartTexts readStartTexts(const ProcessActivity& activity) {
    StartTexts texts;
    size_t offset = 0;
    for (std::string* text : {&texts.first, &texts.second, &texts.third}) {
        const auto value = activity.parameterText(offset);
        if (!value)
            return texts;
        *text = *value;
        // The extra one steps over the terminator: a 5-character text at offset 0 puts the next at
        // offset 6, and after the third text the offset points at the PID.
        offset += value->size() + 1;
    }
    texts.pid = activity.parameterU32(offset).value_or(0);
    return texts;
}

} // namespace

// The type is checked first because it indexes the fixed array of 22 answers; a type of 22 or more
// is simply unknown.
LocalAnswer CDSManager::CLocalAllow::Lookup(const ProcessActivity& activity) {
    if (activity.type() >= kLocalAnswerTypes)
        return LocalAnswer::Unknown;
    const auto found = m_entries.find(activity.pid());
    if (found == m_entries.end())
        return LocalAnswer::Unknown;
    if (!equalsIgnoreCase(found->second.path, activity.path())) {
        // The PID now belongs to another program: its answers were given to the old one.
        m_entries.erase(found);
        return LocalAnswer::Unknown;
    }
    switch (found->second.answers[activity.type()]) {
    case 0:
        return LocalAnswer::Deny;
    case 1:
        return LocalAnswer::Allow;
    default:
        return LocalAnswer::Unknown;
    }
}

// Answers of different types gather in one entry per PID, so storing type 3 leaves an earlier
// answer for type 5 in place as long as the path is the same.
bool CDSManager::CLocalAllow::Store(const ProcessActivity& activity, bool allow) {
    if (activity.type() >= kLocalAnswerTypes)
        return false;
    auto [entry, created] = m_entries.try_emplace(activity.pid());
    const std::string path = activity.path();
    // A new entry starts with zeros, which Lookup would read as Deny, so the answers must be set
    // to -1 before one is stored. A reused PID needs the same reset, or the old program's answers
    // would pass to the new one.
    if (created || !equalsIgnoreCase(entry->second.path, path))
        entry->second.answers.fill(-1);
    entry->second.answers[activity.type()] = allow ? 1 : 0;
    entry->second.path = path;
    return true;
}

CDSManager::CDSManager(EventContext& context)
    : m_context(context), m_windowsDirectory(context.windowsDirectory) {
    if (m_windowsDirectory.empty())
        m_windowsDirectory = specialFolderPath(SpecialFolder::Windows);
}

CPermissionTable* CDSManager::table() const {
    CPermissionTable* permissions = m_context.permissions;
    return permissions && permissions->Block() ? permissions : nullptr;
}

// A remembered answer counts as given even with a null response; false means the caller still has
// to decide.
bool CDSManager::ApplyLocalAnswer(const ProcessActivity& activity, Response* response) {
    switch (m_localAllow.Lookup(activity)) {
    case LocalAnswer::Allow:
        m_context.trace("CDSManager::CLocalAllow::AllowLocalAllow");
        if (response)
            response->allow();
        return true;
    case LocalAnswer::Deny:
        m_context.trace("CDSManager::CLocalAllow::AllowLocalDeny");
        if (response)
            response->deny();
        return true;
    case LocalAnswer::Unknown:
        break;
    }
    return false;
}

bool CDSManager::SmartPassApplies(std::string_view targetPath, const ProcessActivity& activity,
                                  Response* response) {
    // Training matters only while quarantine mode is on; SmartPass then stands back so that the
    // operation reaches the later rules.
    if (m_context.settings.m_quarantineMode != 0 && m_context.quarantine.InQuarantineTraining())
        return false;
    if (!m_context.permissions || !m_context.permissions->SmartPassApplies(targetPath))
        return false;
    if (response)
        response->allow();
    m_context.trace("SmartPass");
    return true;
}

bool CDSManager::IsTrustedFile(std::string_view path) {
    return IsTrustedApplication(m_context.publishers, path, m_context.settings.m_publishers,
                                m_context.ownExecutable);
}

// Failed lookups are cached too, as empty strings, so a missing program is not searched for again.
// The returned reference stays valid while other names are added, because an unordered_map does
// not move its elements and nothing here erases them.
const std::string& CDSManager::resolved(std::string_view fileName) {
    const std::string key(fileName);
    const auto found = m_resolvedNames.find(key);
    if (found != m_resolvedNames.end())
        return found->second;
    return m_resolvedNames.emplace(key, ResolveExecutableName(m_context.reg, fileName)).first->second;
}

// Built on first use and kept for the manager's lifetime.
const std::vector<std::string>& CDSManager::systemProcesses() {
    if (!m_systemProcesses) {
        m_systemProcesses.emplace();
        for (std::string_view name : kSystemProcessNames) {
            // A program missing from this machine names no path; keeping its empty result would make
            // every process without a known path a system process.
            if (const std::string& path = resolved(name); !path.empty())
                m_systemProcesses->push_back(path);
        }
    }
    return *m_systemProcesses;
}

bool CDSManager::IsSystemProcess(std::string_view path) {
    std::string lower = toLowerAscii(path);
    // Rewrites the kernel form to a drive path: with C:\Windows, \SystemRoot\System32\smss.exe
    // becomes C:\Windows\system32\smss.exe. The mixed case does no harm, as the comparison below
    // ignores it.
    if (lower.starts_with(kSystemRootPrefix)) {
        std::string windows = m_windowsDirectory;
        if (!windows.ends_with('\\'))
            windows += '\\';
        lower = windows + lower.substr(kSystemRootPrefix.size());
    }
    for (const std::string& entry : systemProcesses()) {
        if (equalsIgnoreCase(entry, lower))
            return true;
    }
    return false;
}

// Compares full paths, so a file with the right name in another folder does not match. Both empty
// checks are needed: an unresolved program and an unknown process path would otherwise be equal.
bool CDSManager::isProgram(std::string_view path, std::string_view program) {
    const std::string& full = resolved(program);
    return !path.empty() && !full.empty() && equalsIgnoreCase(full, path);
}

bool CDSManager::IsInstaller(std::string_view path) {
    return isProgram(path, kMsiexec) || isProgram(path, kWuauclt) || isProgram(path, kInodist) ||
           isProgram(path, kUpdateStub) || endsWithIgnoreCase(path, kSetupFileName);
}

bool CDSManager::isUpdateDownload(std::string_view parent, std::string_view child) {
    return isProgram(parent, kSvchost) && containsIgnoreCase(child, kUpdateDownloadFolder);
}

// Returns an empty path when there is no parent; the installer tests on the result then fail
// without a special case.
std::string CDSManager::creatorPath(uint32_t pid) const {
    const auto parent = m_context.device.parentPid(pid);
    if (!parent || *parent == 0)
        return {};
    return m_context.paths.imagePath(*parent);
}

// For a start, the activity's path is the program doing the starting, so it takes the parent's
// place here and the started file is the child. The creator looked up below is therefore one
// generation further up.
bool CDSManager::processStartChain(const ProcessActivity& activity) {
    const std::string parent = activity.path();
    if (parent.empty())
        return false;
    if (IsInstaller(parent) || isUpdateDownload(parent, processStartFile(activity)))
        return true;
    const std::string creator = creatorPath(activity.pid());
    return isProgram(creator, kMsiexec) || endsWithIgnoreCase(creator, kSetupFileName);
}

// Here the acting process is the child, so its parent and grandparent are looked up by PID. An
// unknown parent ends the search with false.
bool CDSManager::operationChain(const ProcessActivity& activity) {
    if (activity.pid() == 0)
        return false;
    const auto parentPid = m_context.device.parentPid(activity.pid());
    if (!parentPid || *parentPid == 0)
        return false;
    const std::string parent = m_context.paths.imagePath(*parentPid);
    if (parent.empty())
        return false;
    if (IsInstaller(parent) || isUpdateDownload(parent, activity.path()))
        return true;
    // The update-download test moves up a generation too: svchost.exe as grandparent counts when
    // the parent's own path lies in the download folder.
    const std::string grandparent = creatorPath(*parentPid);
    return isProgram(grandparent, kMsiexec) || isProgram(grandparent, kWuauclt) ||
           isProgram(grandparent, kInodist) || endsWithIgnoreCase(grandparent, kSetupFileName) ||
           isUpdateDownload(grandparent, parent);
}

bool CDSManager::IsInstallerChain(const ProcessActivity& activity) {
    return activity.type() == kProcessStartType ? processStartChain(activity) : operationChain(activity);
}

std::string CDSManager::processStartFile(const ProcessActivity& activity) {
    const StartTexts texts = readStartTexts(activity);
    return processStartPath(m_context.reg, texts.first, texts.second, texts.third);
}

std::string CDSManager::SubjectPath(const ProcessActivity& activity) {
    return activity.type() == kProcessStartType ? processStartFile(activity) : activity.path();
}

bool CDSManager::quarantineRefuses(const ProcessActivity& activity) {
    if (activity.type() >= kCategoryCount)
        return false;
    CQuarantine& quarantine = m_context.quarantine;
    // Held until the return, so that the entry found stays valid while its values are read.
    std::lock_guard lock(quarantine.Lock());
    const auto entry = quarantine.Table().findMonitor(activity.path());
    // Any stored value other than "ask" refuses; an application without an entry is not refused by
    // this rule.
    return entry && quarantine.Table().monitorValues(*entry)[activity.type()] != kPermAsk;
}

// The order of the tests is the policy: the first that applies ends the decision. The references
// taken below point into the details object, so they must not be used once it has been handed on.
void CDSManager::DecideOnProcessDetails(std::unique_ptr<ProcessDetails> details) {
    if (!details)
        return;
    const ProcessActivity& activity = details->activity;
    const bool start = activity.type() == kProcessStartType;
    const AppSettings& settings = m_context.settings;
    // Skipped for a start, because the path is then the starting program and its trust says
    // nothing about the file being started.
    if (!start && IsTrustedFile(activity.path()))
        return allowRemembered(std::move(details));
    // Allowed for this run without a saved permission: an operation goes into the answer memory, a
    // start gets the this-run flag.
    if (IsInstallerChain(activity)) {
        AllowVerdict(activity, false, true, details->response.get());
        return;
    }
    // With quarantine off, neither the training nor the refusal rule below is reached, and the
    // user sees the details window.
    if (settings.m_quarantineMode == 0)
        return show(std::move(details));
    if (!start && m_context.quarantine.InQuarantineTraining())
        return allowRemembered(std::move(details));
    if (!start && settings.m_approveApp != 0)
        return show(std::move(details));
    if (start && settings.m_approveProcess != 0)
        return show(std::move(details));
    if (start)
        return queueAlert(AlertQueue::ProcessStart, std::move(details));
    // Refused without remembering, since the refusal already stands in the quarantine table.
    if (quarantineRefuses(activity)) {
        DenyVerdict(activity, false, false, details->response.get());
        return;
    }
    queueAlert(AlertQueue::Application, std::move(details));
}

// Trusted and training operations become saved permissions, and an existing quarantine entry for
// the same application is removed with them.
void CDSManager::allowRemembered(std::unique_ptr<ProcessDetails> details) {
    AllowVerdict(details->activity, true, false, details->response.get());
}

void CDSManager::show(std::unique_ptr<ProcessDetails> details) {
    if (!m_sink)
        return refuseOnce(std::move(details));
    m_sink->showProcessDetails(std::move(details));
}

void CDSManager::refuseOnce(std::unique_ptr<ProcessDetails> details) {
    // Nobody can ask the user about it: the operation is refused this once, as an unanswered alert
    // would refuse it, instead of staying held until the driver gives up.
    DenyVerdict(details->activity, false, false, details->response.get());
}

void CDSManager::queueAlert(AlertQueue queue, std::unique_ptr<ProcessDetails> details) {
    if (!m_sink)
        return refuseOnce(std::move(details));
    const ProcessActivity& activity = details->activity;
    const bool start = queue == AlertQueue::ProcessStart;
    // For a start the title and publisher describe the started file, with the PID carried in the
    // activity; otherwise they describe the acting process.
    const std::string path = SubjectPath(activity);
    const PublisherInfo publisher = m_context.publisher(path);
    auto item = std::make_unique<ProcessAlertItem>();
    item->title = titleWithPid(path, start ? readStartTexts(activity).pid : activity.pid());
    item->layout = start ? kLayoutProcessStartAlert : kLayoutApplicationAlert;
    item->publisherText = publisher.text();
    item->publisherState = publisher.state;
    item->details = std::move(details);
    // A refused item is a duplicate of an alert already waiting for the same process; its own
    // operation still needs an answer.
    if (auto refused = m_sink->queueProcessAlert(queue, std::move(item)); refused && refused->details)
        refuseOnce(std::move(refused->details));
}

bool CDSManager::releaseQuarantined(const ProcessActivity& activity, const std::string& startPath) {
    // The grant is saved at once, so the release must be too: otherwise a crash before the next save
    // would bring the refusal back and it would overrule the grant.
    return m_context.quarantine.ChangeAndSave([&](CQuarantine& quarantine) {
        PermissionBlock& table = quarantine.Table();
        // Starts are kept by the started file and operations by the acting image, so each kind
        // releases its own table. The result tells whether an entry was there to remove.
        if (activity.type() == kProcessStartType) {
            const auto entry = table.findExec(startPath);
            if (entry)
                table.removeExec(*entry);
            return entry.has_value();
        }
        const auto entry = table.findMonitor(activity.path());
        if (entry)
            table.removeMonitor(*entry);
        return entry.has_value();
    });
}

// Used for allows; a remembered deny saves the table itself and does not rebuild the checks.
void CDSManager::saveRemembered(CPermissionTable& table) {
    table.SavePermissions(false);
    if (m_context.rebuildPerfChecks)
        m_context.rebuildPerfChecks();
}

// Without a permission table nothing is stored, but the operation is still answered: the driver
// would otherwise hold it until its own time-out.
bool CDSManager::AllowVerdict(const ProcessActivity& activity, bool remember, bool session,
                              Response* response) {
    CPermissionTable* table = this->table();
    if (table && activity.type() == kProcessStartType) {
        const std::string path = processStartFile(activity);
        // A start writes its flag even when not remembered, and the session argument has no effect
        // on it.
        table->SetExecFlag(path, remember ? kExecAllowed : kExecAllowedThisRun);
        if (remember)
            releaseQuarantined(activity, path);
        // Resuming a suspended thread needs per-thread control, which this host does not offer; such a
        // thread is left alone, as one that cannot be opened.
    } else if (table) {
        // The two flags are independent; with both false an operation is answered and nothing is
        // stored.
        if (remember) {
            table->SetPermission(activity.path(), activity.type(), kPermAllowed);
            releaseQuarantined(activity, {});
        }
        if (session)
            m_localAllow.Store(activity, true);
    }
    // Sent after the stores but before the save, so the held operation does not wait for the table
    // to be saved.
    const bool sent = response ? response->allow() : true;
    if (table && remember)
        saveRemembered(*table);
    return sent;
}

bool CDSManager::DenyVerdict(const ProcessActivity& activity, bool remember, bool session,
                             Response* response) {
    CPermissionTable* table = this->table();
    if (table && activity.type() == kProcessStartType) {
        // Blocking mirrors the allow: a this-run flag, or a lasting one plus a quarantine record.
        // If the activity asks for it, its process is ended before the deny is sent.
        const std::string path = processStartFile(activity);
        table->SetExecFlag(path, remember ? kExecBlocked : kExecBlockedThisRun);
        if (remember)
            m_context.quarantine.RecordRefusal({kProcessStartType, path, activity.pid()});
        // Ending a single thread needs per-thread control, which this host does not offer; the thread
        // is left alone, as one that cannot be opened.
        if (activity.actionOnBlock() == kEndProcessOnBlock)
            EndProcess(activity.pid());
    } else if (table) {
        // The refusal goes to both the permission table and the quarantine; a later remembered
        // allow undoes both.
        if (remember) {
            table->SetPermission(activity.path(), activity.type(), kPermDenied);
            m_context.quarantine.RecordRefusal({activity.type(), activity.path(), activity.pid()});
        }
        if (session)
            m_localAllow.Store(activity, false);
    }
    const bool sent = response ? response->deny() : true;
    if (table && remember)
        table->SavePermissions(false);
    return sent;
}

// The image path is looked up from the PID at the time of the call, and a system process is left
// running even when the activity asked for its end.
bool CDSManager::EndProcess(uint32_t pid) {
    if (IsSystemProcess(m_context.paths.imagePath(pid)))
        return false;
    return m_context.host.terminateProcess(pid);
}

// Keeps the same exemption as ending a process, and false can also mean that the host failed to
// suspend it.
bool CDSManager::SuspendProcess(uint32_t pid) {
    if (IsSystemProcess(m_context.paths.imagePath(pid)))
        return false;
    return m_context.host.suspendProcess(pid);
}

} // namespace hv
