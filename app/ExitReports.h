#pragma once

// The reports a run leaves behind when its command line names a folder for them: the firewall log
// list and the port tracking list as the main window shows them at the end.

namespace hv {

struct AppParts;

// Writes the reports, when the command line asked for them, with the ports' owners as the driver
// names them: the shutdown runs it before it closes the device. A report that could not be written
// is said on the output.
void writeReportsOnExit(AppParts& parts);

} // namespace hv
