/*
 * Binds each list model to the command call that produces its rows, and turns core change notices
 * into invalidations.
 */
#include "app/WindowModels.h"

#include "inspection/Permissions.h"
#include "rules/Manager.h"

namespace hv {

// The row sources hold `commands` by reference, so it must outlive these models.
WindowModels::WindowModels(WindowCommands& commands, CHVManager& manager, CPermissionTable* permissions)
    : applications([&commands] { return commands.ApplicationRows(); }),
      processes([&commands] { return commands.ProcessRows(); }),
      ports([&commands] { return commands.PortRows(); }),
      trustedSites([&commands] { return commands.SiteRows(kZoneTrusted); }),
      blockedSites([&commands] { return commands.SiteRows(kZoneRestricted); }) {
    m_rules = manager.RulesChanged.Subscribe([this] {
        applications.Invalidate();
        trustedSites.Invalidate();
        blockedSites.Invalidate();
    });
    // Without a permission block nothing here marks the process rows stale: once read, they stay
    // cached.
    if (permissions)
        m_permissions = permissions->Changed.Subscribe([this] { processes.Invalidate(); });
}

} // namespace hv
