#pragma once

// What an alert is about, as the alert model and the answers know it: the key of a full window in the
// rule manager's pending-alert map, and the application a network alert asks about.

#include "driver/ProcessActivity.h"
#include "logging/Packet.h"

#include <string>

namespace hv {

// The pending-alert map's key of a process operation: "Global\U-<type>-<pid>-<thread>" in lower-case
// hexadecimal.
std::string processKey(const ProcessActivity& activity);
// Kinds 11 and 17: the packet asks about its parent application.
bool isParentKind(const CHVPacket& packet);
// The application path a network alert is about, which is also its pending-alert key: the parent path
// for kinds 11 and 17.
const std::string& networkKey(const CHVPacket& packet);

} // namespace hv
