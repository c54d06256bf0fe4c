#include "events/ChangedApplicationDecisions.h"

#include "inspection/Permissions.h"
#include "platform/AsciiCase.h"
#include "platform/DriveMap.h"
#include "platform/Files.h"
#include "rules/FileIdentity.h"
#include "rules/Manager.h"
#include "rules/ParentDecisions.h"
#include "rules/RuleBaseStore.h"
#include "rules/RuleKeys.h"
#include "settings/GeneralSettings.h"
#include "trust/Publishers.h"

#include <algorithm>

namespace hv {

std::string_view changeOutcomeName(ChangeOutcome outcome) {
    switch (outcome) {
    case ChangeOutcome::Trusted:
        return "trusted program, settings deleted";
    case ChangeOutcome::Gone:
        return "file gone, settings deleted";
    case ChangeOutcome::Kept:
        return "settings kept before";
    case ChangeOutcome::AlreadyAsked:
        return "asked already";
    case ChangeOutcome::KeepSettings:
        return "keep settings";
    case ChangeOutcome::BlockProgram:
        return "block program";
    case ChangeOutcome::DeleteSettings:
        return "delete settings";
    case ChangeOutcome::Closed:
        return "closed without an answer";
    }
    return "?";
}

ChangedApplicationDecisions::ChangedApplicationDecisions(
    EventContext& context, std::function<bool(std::string_view)> isSystemProcess, std::string infoKey)
    : m_context(context), m_isSystemProcess(std::move(isSystemProcess)), m_infoKey(std::move(infoKey)) {}

std::optional<int> ChangedApplicationDecisions::Settle(CHVApp& app, ChangeOutcome& outcome) {
    if (isTrusted(app)) {
        outcome = ChangeOutcome::Trusted;
        return DeleteSettings(app);
    }
    if (goneFromFixedDisk(app)) {
        outcome = ChangeOutcome::Gone;
        return DeleteSettings(app);
    }
    if (inKeepSettings(app.m_path)) {
        m_asked.erase(toLowerAscii(app.m_path));
        outcome = ChangeOutcome::Kept;
        return kChangeAccepted;
    }
    if (!m_asked.insert(toLowerAscii(app.m_path)).second) {
        outcome = ChangeOutcome::AlreadyAsked;
        return kChangeNotAccepted;
    }
    return std::nullopt;
}

int ChangedApplicationDecisions::KeepSettings(CHVApp& app) {
    if (!inKeepSettings(app.m_path))
        m_context.settings.m_keepSettings.push_back(app.m_path);
    m_asked.erase(toLowerAscii(app.m_path));
    return kChangeAccepted;
}

// The program keeps its rule set, denying everything now, and the process permissions that exist for
// it are turned to deny. The caller records the new identity, so the blocked file is not asked about
// again.
int ChangedApplicationDecisions::BlockProgram(CHVApp& app) {
    app.m_mode = ModeDeny;
    if (CHVApp* held = m_context.manager.Apps().FindApp(app.m_path)) {
        held->m_mode = ModeDeny;
        m_context.manager.StoreApp(*held);
    }
    blockPermissions(app.m_path);
    m_asked.erase(toLowerAscii(app.m_path));
    return kChangeAccepted;
}

// A critical system process keeps its settings: its new file is accepted. Any other program loses
// everything the firewall knew of it, stored and in memory, at once.
int ChangedApplicationDecisions::DeleteSettings(CHVApp& app) {
    const std::string path = app.m_path;
    if (m_isSystemProcess && m_isSystemProcess(path)) {
        recordFileIdentity(m_context.reg, app, m_infoKey);
        m_asked.erase(toLowerAscii(path));
        return kChangeAccepted;
    }
    deletePermissions(path);
    deleteParentDecision(path);
    deleteAppValue(m_context.reg, app, m_infoKey);
    if (m_context.manager.Apps().FindApp(path)) {
        deleteAppValue(m_context.reg, app, kApplicationsKey);
        m_context.manager.Apps().RemoveApp(path);
    }
    m_context.manager.PushAll();
    m_asked.erase(toLowerAscii(path));
    return kChangeNotAccepted;
}

int ChangedApplicationDecisions::Closed(CHVApp&) {
    return kChangeNotAccepted;
}

bool ChangedApplicationDecisions::AskedThisRun(const std::string& path) const {
    return m_asked.contains(toLowerAscii(path));
}

bool ChangedApplicationDecisions::isTrusted(const CHVApp& app) const {
    return IsTrustedApplication(m_context.publishers, app.m_path, m_context.settings.m_publishers,
                                m_context.ownExecutable);
}

// The drive is the text up to the path's first backslash. A file gone from a fixed disk was deleted;
// one on a removable or network drive may only be out of reach, so the user is asked.
bool ChangedApplicationDecisions::goneFromFixedDisk(const CHVApp& app) const {
    if (fileExists(app.m_path))
        return false;
    const std::string root = app.m_path.substr(0, app.m_path.find('\\')) + "\\";
    return driveType(root) == DriveType::Fixed;
}

bool ChangedApplicationDecisions::inKeepSettings(const std::string& path) const {
    const auto& keep = m_context.settings.m_keepSettings;
    return std::any_of(keep.begin(), keep.end(),
                       [&](const std::string& kept) { return equalsIgnoreCase(kept, path); });
}

// Only entries that exist are changed: a blocked program gets no new permission entries.
void ChangedApplicationDecisions::blockPermissions(const std::string& path) {
    CPermissionTable* table = m_context.permissions;
    if (!table || !table->Block())
        return;
    bool changed = false;
    if (table->FindPermissionEntry(path))
        changed = table->SetPermission(path, kCategoryAllOperations, kPermDenied).has_value();
    if (table->FindExecEntry(path))
        changed = table->SetExecFlag(path, kExecBlocked).has_value() || changed;
    if (changed)
        table->SavePermissions(false);
}

void ChangedApplicationDecisions::deletePermissions(const std::string& path) {
    CPermissionTable* table = m_context.permissions;
    if (!table || !table->Block())
        return;
    table->RemovePermissionEntry(path);
    table->RemoveExecEntry(path);
    table->SavePermissions(true);
}

void ChangedApplicationDecisions::deleteParentDecision(const std::string& path) {
    ParentDecisions& parents = m_context.manager.Parents();
    if (parents.erase(parentKey(path)) != 0)
        SaveParents(m_context.reg, parents);
}

bool HeadlessChangedApplicationAnswers::Ask(CHVApp& app) {
    const std::string path = app.m_path;
    ChangeOutcome outcome = ChangeOutcome::Closed;
    std::optional<int> result = m_decisions.Settle(app, outcome);
    if (!result)
        result = answer(app, outcome);
    // A path asked about already in this run is passed over, as the window would be.
    if (m_tell && outcome != ChangeOutcome::AlreadyAsked)
        m_tell("alert: changed application " + path + " -> " + std::string(changeOutcomeName(outcome)));
    return *result == kChangeAccepted;
}

int HeadlessChangedApplicationAnswers::answer(CHVApp& app, ChangeOutcome& outcome) {
    switch (m_answer) {
    case HeadlessAnswer::Allow:
        outcome = ChangeOutcome::KeepSettings;
        return m_decisions.KeepSettings(app);
    case HeadlessAnswer::Block:
        outcome = ChangeOutcome::BlockProgram;
        return m_decisions.BlockProgram(app);
    case HeadlessAnswer::Default:
        break;
    }
    outcome = ChangeOutcome::Closed;
    return m_decisions.Closed(app);
}

} // namespace hv
