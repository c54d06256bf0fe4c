/*
 * Carries out the answers to a performance alert and, before the alert is shown, asks about an
 * executable whose file has changed. The check and Block work from the PID's image path, and an
 * empty path ends either with nothing changed. Block then clears the program from the rule base,
 * the permission table and finally the quarantine's free list, each stored by its own call.
 */
#include "events/PerfAlertAnswers.h"

#include "driver/PermissionBlockLayout.h"
#include "driver/ProcessPath.h"
#include "inspection/Permissions.h"
#include "inspection/Quarantine.h"
#include "rules/FileIdentity.h"
#include "rules/Manager.h"
#include "rules/RuleKeys.h"

namespace hv {

void PerfAlertAnswers::checkChangedFile(uint32_t pid) {
    if (!m_context.permissions || !m_context.permissions->Block())
        return;
    const std::string path = m_context.paths.imagePath(pid);
    if (path.empty())
        return;
    // Only an application of the rule base has a recorded identity to compare with.
    CHVApp* app = m_context.manager.Apps().FindApp(path);
    if (!app)
        return;
    // Zero means the file still matches its recorded identity. If the user declines a changed
    // file, the old identity stays recorded, so the next check finds the difference again.
    const uint32_t change = checkForChange(m_context.reg, *app, kAppsInfoKey);
    if (change == 0 || !m_views.askChangedApplication(*app, change))
        return;
    recordFileIdentity(m_context.reg, *app, kAppsInfoKey);
    m_context.manager.PushAll();
}

void PerfAlertAnswers::allow(const PerfAlertFields& fields) {
    if (m_context.foldPerfSamples)
        m_context.foldPerfSamples(fields.check, fields.pid);
}

void PerfAlertAnswers::block(const PerfAlertFields& fields) {
    blockApplication(m_context.paths.imagePath(fields.pid));
}

void PerfAlertAnswers::blockApplication(const std::string& path) {
    if (path.empty())
        return;
    CHVManager& manager = m_context.manager;
    manager.Apps().RemoveApp(path);
    manager.Parents().erase(parentKey(path));
    // The removal is stored at once, like every answer the user gives.
    manager.SaveAll();
    manager.PushRules();
    manager.PushParents();
    if (CPermissionTable* table = m_context.permissions; table && table->Block()) {
        if (table->RemovePermissionEntry(path))
            table->SavePermissions(false);
    }
    m_context.quarantine.ChangeAndSave([&](CQuarantine& q) {
        // Returning false reports an untouched table: an existing entry keeps the values it has.
        if (q.Table().findMonitor(path))
            return false;
        PermissionValues values;
        values.fill(0xFF);
        values[kCategoryAllOperations] = 0; // "All Operations" stays 0 for a quarantined program
        return q.Table().appendMonitor(path, values).has_value();
    });
}

} // namespace hv
