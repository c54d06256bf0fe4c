#pragma once

// The host also stands in for the product's other component, the service that owns the events the
// controller sets at start, at mode changes and at exit, as the simulator does: holding them lets
// the controller start without waiting for that component. The events are the user's (files in the
// user's runtime folder), so a small child process holds them as that user, with root's rights
// dropped, and ends with the host.

#include <string>
#include <sys/types.h>

namespace hv::host {

// Starts the holder for `user` whose controller looks in `runtimeDir` (which must be
// ".../halvane", the folder below the user's XDG_RUNTIME_DIR). -1 when it cannot be started.
pid_t holdComponentEvents(uid_t user, gid_t group, const std::string& runtimeDir);
// Ends the holder and waits for it.
void releaseComponentEvents(pid_t holder);

} // namespace hv::host
