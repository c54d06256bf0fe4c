#pragma once

// The calendar time of this machine's time zone (TZ, else the system's zone), converted without
// touching the C library's shared result, so that any thread may ask.

#include <ctime>
#include <optional>

namespace hv {

// The broken-down local time of a Unix time; nothing when the time is beyond what the host can convert.
std::optional<std::tm> localTime(std::time_t when);

} // namespace hv
