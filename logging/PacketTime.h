#pragma once

// The local time of a packet: the value written to the log database (an automation date, days since
// 30 December 1899 00:00 local time) and the date and time texts shown beside it.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace hv {

// Day 0 of automation dates.
inline constexpr std::chrono::sys_days kOleDateEpoch{std::chrono::year{1899} / std::chrono::December / 30};

// Days since 30 December 1899 00:00, the fraction being the time of day, with a validity status. Dates
// before the epoch count whole days backwards and add the time of day as a positive fraction, so
// -1.25 is 29 December 1899 06:00.
struct OleDateTime {
    double value = 0.0;
    bool valid = true;

    static OleDateTime invalid() { return OleDateTime{0.0, false}; }
};

// Years outside 100 to 9999 have no automation date.
OleDateTime oleDateFromLocal(const std::tm& local);

// The local broken-down time of a FILETIME (100 ns units since 1601-01-01 UTC), in the time zone of
// the process (TZ). Nothing when the time is beyond what the host can convert. Fractions of a second
// are dropped: the texts and the logged value show whole seconds.
std::optional<std::tm> localTimeFromFileTime(uint64_t fileTime);

// How the date and time texts are written: strftime formats under the LC_TIME locale of the
// environment (LC_ALL, LC_TIME, LANG; the "C" locale when that locale is not installed). The defaults
// are the locale's own short date and time forms.
struct LocalTimeFormat {
    std::string dateFormat = "%x";
    std::string timeFormat = "%X";
};

// A text of at most kMaxTimeTextLength bytes; longer forms, and formats that produce nothing, give an
// empty text. The limit is well above what any locale's short forms need, so that no date is lost to
// a long locale format.
constexpr size_t kMaxTimeTextLength = 63;
std::string formatLocalTime(const std::tm& local, const std::string& format);

} // namespace hv
