#pragma once

// Shared pieces of the e-mail tests: a fixed time zone and times written as calendar dates.

#include "anomaly/SmtpRecord.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace hv::test {

// Sets TZ for its lifetime, so that local hours and days do not depend on the machine running the test.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_old;
};

// Seconds since 1970 of a UTC calendar time.
inline int64_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return int64_t(timegm(&t));
}

// 7 January 2024 was a Sunday.
inline const int64_t kSunday10 = utc(2024, 1, 7, 10);

inline CSMTPRecord message(int64_t time, uint32_t attachment = 0) {
    return CSMTPRecord{attachment, kSmtpMessage, time, "<a@example.org>"};
}
inline CSMTPRecord recipient(int64_t time) {
    return CSMTPRecord{0, kSmtpRecipient, time, "<b@example.org>"};
}
inline CSMTPRecord reset(int64_t time) {
    return CSMTPRecord{0, kSmtpReset, time, ""};
}

} // namespace hv::test
