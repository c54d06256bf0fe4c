/*
 * Checks the way from a 64-bit file time to log text in its separate steps: file time to local
 * calendar time, calendar time to an automation date, and calendar time to formatted text. The
 * zone and locale come from environment variables, so tests that depend on them set TZ or LC_ALL
 * before the call.
 */
#include "logging/PacketTime.h"

#include "tests/logging/PacketFixtures.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// tm counts years from 1900 and months from 0. The weekday and the day of the year stay 0, so a
// format that prints them would not match the date.
std::tm civil(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return tm;
}

struct OleCase {
    std::tm local;
    double value;
    bool valid;
};

TEST(PacketTime, AutomationDatesCountDaysFrom30December1899) {
    // 1 March 1900 is 2 for 1 January plus 31 and 28 days, which makes 61. Years 100 to 9999 are
    // valid; outside them the value is 0.0 and the flag is false.
    const OleCase cases[] = {
        {civil(1899, 12, 30), 0.0, true},
        {civil(1899, 12, 31), 1.0, true},
        {civil(1900, 1, 1), 2.0, true},
        {civil(1900, 3, 1), 61.0, true}, // 1900 is no leap year
        {civil(2000, 1, 1), 36526.0, true},
        {civil(2000, 3, 1), 36586.0, true}, // 2000 is one
        {civil(2024, 1, 17, 12), 45308.5, true},
        {civil(2024, 1, 17, 18, 0, 0), 45308.75, true},
        {civil(1899, 12, 29, 6), -1.25, true}, // before the epoch the day counts back, the hour forward
        {civil(1601, 1, 1), -109205.0, true},
        {civil(100, 1, 1), -657434.0, true},
        {civil(9999, 12, 31, 23, 59, 59), 2958465.0 + 86399.0 / 86400.0, true},
        {civil(99, 12, 31), 0.0, false},
        {civil(10000, 1, 1), 0.0, false},
    };
    for (const OleCase& c : cases) {
        OleDateTime date = oleDateFromLocal(c.local);
        EXPECT_EQ(date.valid, c.valid) << c.local.tm_year + 1900;
        // The tolerance allows for rounding in the day fraction and is far smaller than one
        // second, which is about 0.0000116 days.
        EXPECT_NEAR(date.value, c.value, 1e-9) << c.local.tm_year + 1900;
    }
}

TEST(PacketTime, FileTimesAreTakenToTheProcessTimeZone) {
    // File times count units of 100 nanoseconds, so this stamp is one unit short of the next
    // second.
    const uint64_t noonUtc = test::fileTimeUtc(2024, 1, 17, 12, 34, 56) + 9'999'999; // plus 0.9999999 s
    struct {
        const char* zone;
        int day;
        int hour;
    } cases[] = {{"UTC0", 17, 12}, {"EST5", 17, 7}, {"JST-9", 17, 21}, {"XYZ-13", 18, 1}};
    for (const auto& c : cases) {
        // In TZ strings a positive number lies west of Greenwich: EST5 gives 12 - 5 = 7, while
        // XYZ-13 gives 25, which is 1 o'clock on the 18th. The conversion has to pick up the new
        // zone on each pass.
        test::ScopedEnv tz("TZ", c.zone);
        std::optional<std::tm> local = localTimeFromFileTime(noonUtc);
        ASSERT_TRUE(local) << c.zone;
        EXPECT_EQ(local->tm_mday, c.day) << c.zone;
        EXPECT_EQ(local->tm_hour, c.hour) << c.zone;
        EXPECT_EQ(local->tm_min, 34) << c.zone;
        EXPECT_EQ(local->tm_sec, 56) << c.zone; // fractions are dropped, not rounded up
    }
}

TEST(PacketTime, TheEarliestAndLatestFileTimesConvert) {
    test::ScopedEnv tz("TZ", "UTC0");
    std::optional<std::tm> first = localTimeFromFileTime(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tm_year + 1900, 1601);
    // The conversion itself succeeds for the largest stamp. It is the automation date that refuses
    // the year.
    std::optional<std::tm> last = localTimeFromFileTime(UINT64_MAX);
    ASSERT_TRUE(last);
    EXPECT_FALSE(oleDateFromLocal(*last).valid);
}

TEST(PacketTime, TextsFollowTheLocaleAndTheirLengthLimit) {
    test::ScopedEnv locale("LC_ALL", "C");
    const std::tm t = civil(2024, 1, 17, 7, 4, 5);
    EXPECT_EQ(formatLocalTime(t, "%x"), "01/17/24");
    EXPECT_EQ(formatLocalTime(t, "%X"), "07:04:05");
    // Long forms are kept up to the limit rather than lost at 15 characters.
    EXPECT_EQ(formatLocalTime(t, "%d %B %Y, %H:%M:%S"), "17 January 2024, 07:04:05");
    // Plain characters pass through the format unchanged, so the format's length is the text's
    // length. One character over the limit gives an empty text, not a shortened one.
    EXPECT_EQ(formatLocalTime(t, std::string(kMaxTimeTextLength, 'x')).size(), kMaxTimeTextLength);
    EXPECT_EQ(formatLocalTime(t, std::string(kMaxTimeTextLength + 1, 'x')), "");
    EXPECT_EQ(formatLocalTime(t, ""), "");
}

TEST(PacketTime, AnUninstalledLocaleFallsBackToTheClassicForms) {
    test::ScopedEnv locale("LC_ALL", "xx_NOWHERE.UTF-8");
    EXPECT_EQ(formatLocalTime(civil(2024, 1, 17, 7, 4, 5), "%x %X"), "01/17/24 07:04:05");
}

} // namespace
} // namespace hv
