#include "logging/PacketTime.h"

#include "platform/LocalTime.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace hv {

namespace {

constexpr int64_t kFileTimeTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpochToUnix = 11'644'473'600;
constexpr int kFirstOleYear = 100;
constexpr int kLastOleYear = 9999;
constexpr double kSecondsPerDay = 86'400.0;

// The automation day of a date of the proleptic Gregorian calendar. A day past the end of its month
// counts on into the next month, as the calendar's conversion to days does.
int64_t oleDayOf(int year, unsigned month, unsigned day) {
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                           std::chrono::day{day}};
    return (std::chrono::sys_days{date} - kOleDateEpoch).count();
}

// The environment's time locale, or the classic one when the environment names a locale that is not
// installed.
std::locale environmentTimeLocale() {
    try {
        return std::locale(std::locale::classic(), std::locale(""), std::locale::time);
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

} // namespace

OleDateTime oleDateFromLocal(const std::tm& local) {
    const int64_t year = int64_t(local.tm_year) + 1900;
    if (year < kFirstOleYear || year > kLastOleYear || local.tm_mon < 0 || local.tm_mon > 11 ||
        local.tm_mday < 1 || local.tm_mday > 31)
        return OleDateTime::invalid();
    const int64_t day = oleDayOf(int(year), unsigned(local.tm_mon + 1), unsigned(local.tm_mday));
    const double fraction = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / kSecondsPerDay;
    // Before the epoch the whole days count backwards while the time of day still moves forwards.
    return OleDateTime{day < 0 ? double(day) - fraction : double(day) + fraction, true};
}

std::optional<std::tm> localTimeFromFileTime(uint64_t fileTime) {
    const int64_t seconds = int64_t(fileTime / kFileTimeTicksPerSecond) - kFileTimeEpochToUnix;
    return localTime(std::time_t(seconds));
}

std::string formatLocalTime(const std::tm& local, const std::string& format) {
    // Building a named locale reads the locale files; one lookup serves the whole run.
    static const std::locale timeLocale = environmentTimeLocale();
    std::ostringstream out;
    out.imbue(timeLocale);
    out << std::put_time(&local, format.c_str());
    std::string text = out.str();
    if (!out || text.size() > kMaxTimeTextLength)
        return {};
    return text;
}

} // namespace hv
