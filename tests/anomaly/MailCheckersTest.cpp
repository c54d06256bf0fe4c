/*
 * Tests the checkers that turn past mail into limits and then judge new mail by them. Some tests
 * build record lists, give them to Learn and compare the stored counts with the busiest stretch
 * plus a margin. Others set the limits by hand and call Check, which counts back from the newest
 * record, returns whether the traffic is normal and supplies a text when it is not. CCheckerList
 * takes both steps over an ordered set of checkers, so its tests look at that order, at which
 * failure gives the text, and at the detection setting.
 */
#include "anomaly/MailCheckers.h"

#include "MailFixtures.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::kSunday10;
using test::message;
using test::recipient;
using test::reset;

CSMTPList listOf(std::initializer_list<CSMTPRecord> records) {
    CSMTPList list;
    for (const CSMTPRecord& r : records)
        list.append(r);
    return list;
}

class MailCheckers : public ::testing::Test {
protected:
    // Hours and weekdays are read in local time, so the zone is fixed for the length of each test;
    // elsewhere kSunday10 could fall in another hour.
    test::ScopedTimeZone tz{"UTC"};
};

// Two fifths are added with the fraction dropped, and the second argument stands in when that
// leaves nothing: 2 yields 0.8, cut to 0, and becomes 3 or 4, while 3 yields 1.2, cut to 1, and
// becomes 4 for both. The largest value has to stay as it is, since adding to it would wrap round
// to a tiny limit.
TEST(MailCheckerMargin, AddsTwoFifthsOrAtLeastOneOrTwo) {
    struct Case {
        uint32_t x, messages, recipients;
    };
    const Case cases[] = {{0, 1, 2},
                          {1, 2, 3},
                          {2, 3, 4},
                          {3, 4, 4},
                          {5, 7, 7},
                          {10, 14, 14},
                          {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        EXPECT_EQ(withMargin(c.x, 1), c.messages) << c.x;
        EXPECT_EQ(withMargin(c.x, 2), c.recipients) << c.x;
    }
}

TEST_F(MailCheckers, WindowLengthsReadInTheirUnits) {
    struct Case {
        uint32_t seconds;
        uint32_t count;
        const char* unit;
    };
    // A length moves to the larger unit just after the boundary and not on it: 60 is still 60
    // Seconds, 86400 still 24 hours. Division drops the rest, so 61 seconds read as 1 minutes.
    const Case cases[] = {{30, 30, "Seconds"}, {60, 60, "Seconds"},  {61, 1, "minutes"},
                          {300, 5, "minutes"}, {900, 15, "minutes"}, {3600, 60, "minutes"},
                          {7200, 2, "hours"},  {86400, 24, "hours"}, {86401, 1, "days"},
                          {172800, 2, "days"}};
    for (const Case& c : cases) {
        const auto length = CMaxChecker::windowLength(c.seconds);
        EXPECT_EQ(length.count, c.count) << c.seconds;
        EXPECT_EQ(length.unit, c.unit) << c.seconds;
    }
}

TEST_F(MailCheckers, ListHoldsWindowsThenHoursWithoutHour23ThenDays) {
    CCheckerList list([] { return 1u; });
    std::vector<uint32_t> windows;
    std::vector<int> hours;
    std::vector<int> days;
    for (const auto& checker : list.checkers()) {
        if (auto* max = dynamic_cast<CMaxChecker*>(checker.get())) {
            // A window met after an hour or a day fails here, which proves the order and not just
            // the contents. The order matters because the first failing checker supplies the text.
            EXPECT_TRUE(hours.empty() && days.empty());
            windows.push_back(max->m_window);
        } else if (auto* hour = dynamic_cast<CHoursOfDayChecker*>(checker.get())) {
            EXPECT_TRUE(days.empty());
            EXPECT_EQ(hour->m_firstHour, hour->m_lastHour);
            hours.push_back(hour->m_firstHour);
        } else if (auto* day = dynamic_cast<CDayOfWeekChecker*>(checker.get())) {
            days.push_back(day->m_day);
        }
    }
    EXPECT_EQ(windows, (std::vector<uint32_t>{30, 60, 300, 900, 3600}));
    std::vector<int> expectedHours;
    for (int h = 0; h <= 22; ++h)
        expectedHours.push_back(h);
    EXPECT_EQ(hours, expectedHours);
    // Days run from 1 for Sunday to 7 for Saturday.
    EXPECT_EQ(days, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(MailCheckers, ThirtySecondWindowLearnsTwoOneFourFromOneMessageToTwoRecipients) {
    CMaxChecker checker(30);
    // One message gives 1 + 1, no attachment 0 + 1, and two recipients 2 + 2.
    checker.Learn(listOf({message(kSunday10), recipient(kSunday10 + 1), recipient(kSunday10 + 2)}));
    EXPECT_EQ(checker.m_messages, 2u);
    EXPECT_EQ(checker.m_attachments, 1u);
    EXPECT_EQ(checker.m_recipients, 4u);
}

TEST_F(MailCheckers, WindowLearnsTheBusiestWindowOnly) {
    // The first and third messages are exactly 60 seconds apart and still count together, so a
    // window takes in both its ends.
    CMaxChecker checker(60);
    // Three messages in one minute, then two more an hour later: the busiest window has three.
    checker.Learn(listOf({message(kSunday10, 1), message(kSunday10 + 30, 1), message(kSunday10 + 60),
                          message(kSunday10 + 3600), message(kSunday10 + 3601)}));
    EXPECT_EQ(checker.m_messages, 4u);    // 3 + 1
    EXPECT_EQ(checker.m_attachments, 3u); // 2 + 1
    EXPECT_EQ(checker.m_recipients, 2u);  // 0 + 2
}

struct MaxCase {
    const char* name;
    CSMTPList current;
    bool normal;
    std::string text;
};

TEST_F(MailCheckers, WindowCheckCountsBackFromTheNewestRecord) {
    const int64_t t = kSunday10;
    // The limits set below are 3 messages, 1 attachment and 4 recipients, and a count has to
    // exceed its limit to fail. The newest record shapes the text: a message start leaves
    // recipients out, a recipient names them, and a reset fails with an empty text. In the second
    // case the newest record is at t + 41, so the window reaches back to t + 11 and holds one
    // message of five.
    const MaxCase cases[] = {
        {"within the limits", listOf({message(t), recipient(t + 1), message(t + 2), recipient(t + 3)}), true,
         ""},
        {"older records fall outside the window",
         listOf({message(t), message(t + 1), message(t + 2), message(t + 3), message(t + 40),
                 recipient(t + 41)}),
         true, ""},
        {"too many messages, newest a message start",
         listOf({message(t), message(t), message(t), message(t + 2)}), false,
         "4 e-mails have been sent within the last 30 Seconds."},
        {"too many messages, newest a recipient",
         listOf({message(t), message(t), message(t), message(t + 2), recipient(t + 3)}), false,
         "4 e-mails have been sent to 1 recipients within the last 30 Seconds."},
        {"too many recipients",
         listOf({message(t), recipient(t), recipient(t), recipient(t), recipient(t), recipient(t)}), false,
         "1 e-mails have been sent to 5 recipients within the last 30 Seconds."},
        {"too many messages, newest a reset",
         listOf({message(t), message(t), message(t), message(t + 2), reset(t + 3)}), false, ""},
        {"attachments over the limit but the newest message has none",
         listOf({message(t, 1), message(t + 1, 1), message(t + 2)}), true, ""},
        {"attachments over the limit and the newest message has one",
         listOf({message(t, 1), message(t + 1, 1)}), false,
         "2 e-mails with attachments have been sent within the last 30 Seconds."},
        {"attachments and messages over the limits",
         listOf({message(t, 1), message(t, 1), message(t, 1), message(t, 1)}), false,
         "4 e-mails have been sent within the last 30 Seconds."},
    };
    for (const MaxCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMaxChecker checker(30);
        checker.m_messages = 3;
        checker.m_attachments = 1;
        checker.m_recipients = 4;
        // The marker shows that a normal verdict leaves the caller's string alone, while a
        // departure overwrites it, even with an empty text.
        std::string text = "untouched";
        EXPECT_EQ(checker.Check(c.current, text), c.normal);
        EXPECT_EQ(text, c.normal ? "untouched" : c.text);
    }
}

TEST_F(MailCheckers, HoursAndDaysLearnTheBusiestDay) {
    const int64_t day = 86400;
    // Sunday 10:xx twice, the next Sunday 10:xx once, a message at 11:00 in between.
    const CSMTPList base = listOf({message(kSunday10), recipient(kSunday10 + 5), message(kSunday10 + 60),
                                   message(kSunday10 + 3600), message(kSunday10 + 7 * day)});
    // In 10:xx the first Sunday has two messages and one recipient, the next Sunday one message.
    // Each date is counted by itself and the larger count taken, so the limit comes from 2 and not
    // from 3.
    CHoursOfDayChecker ten(10, 10);
    ten.Learn(base);
    EXPECT_EQ(ten.m_messages, withMargin(2, 1));
    EXPECT_EQ(ten.m_recipients, withMargin(1, 2));
    CHoursOfDayChecker eleven(11, 11);
    eleven.Learn(base);
    EXPECT_EQ(eleven.m_messages, withMargin(1, 1));
    CDayOfWeekChecker sunday(1);
    sunday.Learn(base);
    EXPECT_EQ(sunday.m_messages, withMargin(3, 1));
    CDayOfWeekChecker monday(2);
    monday.Learn(base);
    // No mail fell on a Monday, which leaves the margins alone: 0 + 1 and 0 + 2.
    EXPECT_EQ(monday.m_messages, 1u);
    EXPECT_EQ(monday.m_recipients, 2u);
}

TEST_F(MailCheckers, SameDayOfTheMonthInAnotherMonthIsAnotherDay) {
    const CSMTPList base =
        listOf({message(test::utc(2024, 1, 5, 10)), message(test::utc(2024, 1, 5, 10, 30)),
                message(test::utc(2024, 2, 5, 10)), message(test::utc(2024, 2, 5, 10, 30))});
    // Both dates are the 5th, with two messages each in 10:xx. Telling days apart by day of the
    // month alone would add them up to 4 and learn 5 instead of 3.
    CHoursOfDayChecker ten(10, 10);
    ten.Learn(base);
    EXPECT_EQ(ten.m_messages, withMargin(2, 1));
}

TEST_F(MailCheckers, HourTwentyThreeHasNoCheckerButItsDayCounts) {
    const int64_t late = test::utc(2024, 1, 7, 23, 30); // Sunday
    const CSMTPList traffic = listOf({message(late), message(late + 60), message(late + 120)});
    CCheckerList list([] { return 1u; });
    list.Learn(traffic);
    for (const auto& checker : list.checkers()) {
        if (auto* hour = dynamic_cast<CHoursOfDayChecker*>(checker.get())) {
            // The hour checkers stop at 22, so none of them sees the mail at 23:30 and each learns
            // 0 + 1. The Sunday checker still counts all three messages and learns 4.
            EXPECT_EQ(hour->m_messages, 1u) << hour->m_firstHour;
            EXPECT_FALSE(hour->Applies(late));
        }
        if (auto* day = dynamic_cast<CDayOfWeekChecker*>(checker.get())) {
            EXPECT_EQ(day->m_messages, withMargin(day->m_day == 1 ? 3 : 0, 1)) << day->m_day;
        }
    }
}

TEST_F(MailCheckers, PeriodCheckCountsTheNewestRecordsDayOnly) {
    const int64_t yesterday = kSunday10 - 86400; // Saturday 10:00
    struct Case {
        const char* name;
        CSMTPList current;
        bool normal;
        std::string hourText;
        std::string dayText;
    };
    // With limits of 1 message and 2 recipients, a second message on the same day is a departure.
    // In the last case the newest record is Monday 10:00: the hour checker counts Monday's single
    // message, and the Sunday checker does not cover that day, so both find it normal.
    const Case cases[] = {
        {"yesterday's mail at the same hour does not count",
         listOf({message(yesterday), message(yesterday + 1), message(kSunday10)}), true, "", ""},
        {"two messages today, newest a message start", listOf({message(kSunday10), message(kSunday10 + 100)}),
         false, "2 e-mails have been sent since 10:00.", "2 e-mails have been sent within the current day."},
        {"newest a recipient",
         listOf({message(kSunday10), message(kSunday10 + 100), recipient(kSunday10 + 101)}), false,
         "2 e-mails have been sent to 1 recipients since 10:00.",
         "2 e-mails have been sent to 1 recipients within the current day."},
        {"newest a reset", listOf({message(kSunday10), message(kSunday10 + 100), reset(kSunday10 + 101)}),
         false, "", ""},
        {"newest outside the stretch",
         listOf({message(kSunday10), message(kSunday10 + 100), message(kSunday10 + 86400)}), true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHoursOfDayChecker ten(10, 10);
        CDayOfWeekChecker sunday(1);
        ten.m_messages = sunday.m_messages = 1;
        ten.m_recipients = sunday.m_recipients = 2;
        std::string hourText, dayText;
        EXPECT_EQ(ten.Check(c.current, hourText), c.normal);
        EXPECT_EQ(sunday.Check(c.current, dayText), c.normal);
        EXPECT_EQ(hourText, c.hourText);
        EXPECT_EQ(dayText, c.dayText);
    }
}

TEST_F(MailCheckers, TheFirstFailingCheckerDecidesTheText) {
    CCheckerList list([] { return 1u; });
    // A quiet base: one message a day at 10:00 over a week.
    CSMTPList base;
    for (int d = 0; d < 7; ++d)
        base.append(message(kSunday10 + d * 86400));
    list.Learn(base);
    // A burst of four messages in ten seconds breaks every window, its hour and its day.
    const int64_t t = kSunday10 + 7 * 86400;
    const CSMTPList burst = listOf({message(t), message(t + 3), message(t + 6), message(t + 9)});
    std::string text;
    EXPECT_FALSE(list.Check(burst, text));
    EXPECT_EQ(text, "4 e-mails have been sent within the last 30 Seconds.");
    // Spread over half an hour, the short windows see one message at a time: the 15-minute window is
    // the first to fail, before the 60-minute window, the hour and the day.
    const CSMTPList spread =
        listOf({message(t), message(t + 400), message(t + 800), message(t + 1200), message(t + 1600)});
    // The base taught each window a limit of 1 + 1 messages. Counted back from t + 1600, five
    // minutes hold one message, but fifteen reach to t + 700 and hold those at 800, 1200 and 1600,
    // which is 3 against 2.
    EXPECT_FALSE(list.Check(spread, text));
    EXPECT_EQ(text, "3 e-mails have been sent within the last 15 minutes.");
}

TEST_F(MailCheckers, DetectionOffLearnsNothingAndFindsEverythingNormal) {
    uint32_t detection = 0;
    // The lambda captures detection by reference, so the change to 1 further down takes effect
    // without a new list.
    CCheckerList list([&] { return detection; });
    list.Learn(listOf({message(kSunday10), recipient(kSunday10)}));
    for (const auto& checker : list.checkers()) {
        if (auto* max = dynamic_cast<CMaxChecker*>(checker.get())) {
            // Zeros show that nothing was learned, since learning from this list would leave at
            // least the margins, such as 1 for attachments.
            EXPECT_EQ(max->m_messages + max->m_attachments + max->m_recipients, 0u);
        }
        if (auto* period = dynamic_cast<CPeriodChecker*>(checker.get())) {
            EXPECT_EQ(period->m_messages + period->m_recipients, 0u);
        }
    }
    const CSMTPList flood = listOf({message(kSunday10), message(kSunday10), message(kSunday10)});
    std::string text;
    EXPECT_TRUE(list.Check(flood, text));
    detection = 1;
    EXPECT_FALSE(list.Check(flood, text));
}

} // namespace
} // namespace hv
