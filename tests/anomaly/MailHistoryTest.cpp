// Past mail from a transcript: the lines it takes and refuses, and the e-mail monitor learning it as
// it would have learned the same traffic reported by the driver.

#include "anomaly/MailHistory.h"

#include "MailFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::kSunday10;

constexpr int64_t kDay = 86400;

TEST(MailHistory, TakesCommandsAndAttachmentsInOrderSkippingCommentsAndBlankLines) {
    const MailHistoryParse parsed = parseMailHistory("# a week of mail\n"
                                                     "\n"
                                                     "1704621600 smtp MAIL FROM:<me@example.org>\r\n"
                                                     "1704621601 smtp RCPT TO:<a b@example.org>\n"
                                                     "1704621601 attachment\n"
                                                     "1704621602 smtp  DATA");
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.events.size(), 4u);
    EXPECT_EQ(parsed.events[0].time, 1704621600);
    EXPECT_EQ(parsed.events[0].line, "MAIL FROM:<me@example.org>");
    EXPECT_EQ(parsed.events[1].line, "RCPT TO:<a b@example.org>") << "the command line is kept whole";
    EXPECT_TRUE(parsed.events[2].attachment);
    EXPECT_EQ(parsed.events[2].line, "");
    EXPECT_EQ(parsed.events[3].line, "DATA");
    EXPECT_TRUE(parseMailHistory("").events.empty());
}

TEST(MailHistory, ABadLineRefusesTheWholeTranscriptNamingTheLine) {
    struct Case {
        std::string text; // follows a good first line
        const char* error;
    };
    const Case cases[] = {
        {"x smtp DATA", "line 2: bad time 'x'"},
        {"-5 smtp DATA", "line 2: bad time '-5'"},
        {"99999999999999999999 smtp DATA", "line 2: bad time '99999999999999999999'"},
        {"10 mail DATA", "line 2: expected smtp or attachment, not 'mail'"},
        {"10 smtp", "line 2: missing command line"},
        {"10 attachment 2", "line 2: unexpected text after attachment"},
        {"10 smtp " + std::string(kMaxMailHistoryLine + 1, 'A'), "line 2: command line too long"},
        {"10 smtp DATA\n# fine\n9 smtp DATA", "line 4: earlier than the line before"},
        {"10 smtp DA" + std::string(1, '\0') + "TA", "line 2: a zero byte"},
    };
    for (const Case& c : cases) {
        const MailHistoryParse parsed = parseMailHistory("1 smtp HELO x\n" + c.text);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_TRUE(parsed.events.empty()) << c.error;
    }
}

class MailHistoryFeed : public ::testing::Test {
protected:
    MailHistoryFeed() { settings.m_smtpTraining = 7; }

    // Every `hours` hours from a Sunday 10:00 UTC, one message to two recipients with an attachment.
    static std::string sessions(int count, int hours) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            const std::string t = std::to_string(kSunday10 + int64_t(i) * hours * 3600);
            text += t + " smtp MAIL FROM:<me@example.org>\n" + t + " smtp RCPT TO:<a@example.org>\n" + t +
                    " smtp RCPT TO:<b@example.org>\n" + t + " smtp DATA\n" + t + " attachment\n";
        }
        return text;
    }

    test::ScopedTimeZone tz{"UTC"};
    test::TempDir dir;
    ManagerSettings settings;
};

TEST_F(MailHistoryFeed, AWeekWithinTheTrainingPeriodBecomesTheBaseListOnDisk) {
    const MailHistoryParse parsed = parseMailHistory(sessions(8, 21));
    ASSERT_EQ(parsed.error, "");
    {
        CMailMonitor monitor(settings, dir.path());
        monitor.Start();
        feedMailHistory(monitor, parsed.events);
        EXPECT_TRUE(monitor.Training()) << "seven days of a seven-day training period";
        EXPECT_EQ(monitor.Base().size(), 24u);
        EXPECT_EQ(monitor.Base().daysCovered(), 7);
        EXPECT_TRUE(monitor.Current().empty());
        EXPECT_EQ(monitor.Base().records().front().m_attachment, 1u);
    }
    // What it learned is in the monitor's files: a monitor made afterwards starts from it, and the
    // first message of a later day ends training and is checked against it.
    CMailMonitor later(settings, dir.path());
    later.Start();
    EXPECT_EQ(later.Base().size(), 24u);
    const int64_t monthLater = kSunday10 + 35 * kDay;
    later.OnSmtpCommandAt("MAIL FROM:<me@example.org>", monthLater);
    EXPECT_FALSE(later.Training());
    EXPECT_EQ(later.Current().size(), 1u);
    for (int i = 0; i < 5; ++i)
        later.OnSmtpCommandAt("RCPT TO:<x@example.org>", monthLater + 1);
    const MailOutcome burst = later.OnSmtpCommandAt("DATA", monthLater + 2);
    EXPECT_TRUE(burst.checked);
    EXPECT_FALSE(burst.normal) << "five recipients where two were the most";
}

TEST_F(MailHistoryFeed, MailAfterTheTrainingPeriodGoesToTheCurrentList) {
    CMailMonitor monitor(settings, dir.path());
    monitor.Start();
    feedMailHistory(monitor, parseMailHistory(sessions(10, 24)).events);
    EXPECT_FALSE(monitor.Training());
    EXPECT_EQ(monitor.Base().daysCovered(), 7);
    EXPECT_EQ(monitor.Base().size(), 21u);
    // Days 8 to 10 went to the current list, which keeps a day before its newest record at each check.
    EXPECT_EQ(monitor.Current().size(), 6u);
    EXPECT_EQ(monitor.Current().records().front().m_time, kSunday10 + 8 * kDay);
}

} // namespace
} // namespace hv
