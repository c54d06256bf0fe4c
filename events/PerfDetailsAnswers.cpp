/*
 * Keeps one performance details window per executable and applies the answer given in it. A window
 * opens by entering its image path among the pending alerts, and the same path must go back to
 * close, or later windows for that program would be turned away. The answers reach the baseline,
 * the rule base, the permission table or the process itself.
 */
#include "events/PerfDetailsAnswers.h"

#include "driver/PermissionBlockLayout.h"
#include "driver/ProcessPath.h"
#include "events/DSManager.h"
#include "inspection/Permissions.h"
#include "rules/Manager.h"
#include "settings/GeneralSettings.h"
#include "trust/Publishers.h"

namespace hv {

std::string PerfDetailsAnswers::open(const PerfAlertFields& fields) {
    std::string path = m_context.paths.imagePath(fields.pid);
    auto& pending = m_context.manager.PendingAlerts();
    // Tested with count, because indexing the map would itself insert the key.
    if (path.empty() || pending.count(path) != 0)
        return {};
    pending[path] = 1;
    return path;
}

void PerfDetailsAnswers::close(const std::string& path) {
    // A window turned away by open holds an empty path, and must not remove the key of the one
    // already showing.
    if (!path.empty())
        m_context.manager.PendingAlerts().erase(path);
}

bool PerfDetailsAnswers::canTerminate(const std::string& path) {
    return !m_policy.IsSystemProcess(path);
}

void PerfDetailsAnswers::ignore(const PerfAlertFields& fields, const std::string& trustedPublisher) {
    if (m_context.foldPerfSamples)
        m_context.foldPerfSamples(fields.check, fields.pid);
    // The settings are written only when the publisher list reports that it took the name.
    if (!trustedPublisher.empty() && AddTrustedPublisher(m_context.settings, trustedPublisher))
        m_context.settings.save(m_context.reg);
}

void PerfDetailsAnswers::restrict(const std::string& path) {
    CHVManager& manager = m_context.manager;
    CHVApp* app = manager.Apps().FindApp(path);
    if (!app) {
        manager.SetAppAllOrNothing(path, true, false, true);
        // Looked up again because the first search gave no rule set to change.
        app = manager.Apps().FindApp(path);
    }
    if (app)
        app->m_mode = ModeDeny;
    // Stored at once, like every answer the user gives, and pushed so that the driver applies the
    // deny-all rules now.
    if (app)
        manager.StoreApp(*app);
    manager.PushAll();
    if (CPermissionTable* table = m_context.permissions; table && table->Block()) {
        if (table->SetPermission(path, kCategoryAllOperations, 0))
            table->SavePermissions(false);
    }
}

TerminateOutcome PerfDetailsAnswers::terminate(uint32_t pid, const std::string& path) {
    if (m_policy.IsSystemProcess(path))
        return TerminateOutcome::SystemProcess;
    if (m_policy.EndProcess(pid))
        return TerminateOutcome::Ended;
    return m_policy.SuspendProcess(pid) ? TerminateOutcome::Suspended : TerminateOutcome::Failed;
}

} // namespace hv
