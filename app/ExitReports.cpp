/*
 * Gathers the live firewall log and the driver's view of port ownership, then hands both to the
 * report writer.
 */
#include "app/ExitReports.h"

#include "app/AppParts.h"
#include "logging/PortTracking.h"
#include "logging/Reports.h"

#include <vector>

namespace hv {

void writeReportsOnExit(AppParts& parts) {
    const std::string& folder = parts.options.reportDir;
    if (folder.empty())
        return;
    std::vector<FirewallLogLine> lines;
    // The event handling is null when the run never made it; the reports are then written from an
    // empty log.
    if (parts.events)
        lines = parts.events->FirewallLog().Lines();
    DriverPortOwners owners(parts.device);
    if (!writeExitReports(folder, lines, parts.host, &owners, &parts.serviceNames, currentReportContext()))
        parts.output.print("could not write every report into " + folder);
}

} // namespace hv
