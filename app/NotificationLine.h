#pragma once

// How the headless controller prints a notification it has read from the driver: one line with the
// record's class and type and what it says, its control bytes escaped.

#include "driver/NotificationRecord.h"

#include <string>

namespace hv {

// One line describing a notification, as the headless controller prints it.
std::string describeNotification(const NotificationRecord& record);

} // namespace hv
