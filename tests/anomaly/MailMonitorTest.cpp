/*
 * Drives the mail monitor with SMTP command lines at chosen times and watches its two lists, its
 * files and its hooks. While training lasts, message, recipient and reset commands become records
 * of the base list, from which the checkers learn. Afterwards they go to the current list, which
 * is checked at DATA and at an attachment report. A departure reaches the fixture through the
 * hooks, which note what was asked of them. The settings object is shared with the monitor, so a
 * test changes behaviour between calls by writing to it.
 */
#include "anomaly/MailMonitor.h"

#include "MailFixtures.h"
#include "anomaly/MailArchive.h"
#include "platform/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <memory>

namespace hv {
namespace {

using test::kSunday10;

constexpr int64_t kDay = 86400;

std::vector<uint32_t> kindsOf(const CSMTPList& list) {
    std::vector<uint32_t> kinds;
    for (const CSMTPRecord& r : list.records())
        kinds.push_back(r.m_kind);
    return kinds;
}

// The recipient limits of the monitor's window checkers, shortest window first.
std::vector<uint32_t> recipientLimits(CMailMonitor& monitor) {
    std::vector<uint32_t> limits;
    for (const auto& checker : monitor.Checkers().checkers()) {
        if (auto* max = dynamic_cast<CMaxChecker*>(checker.get()))
            limits.push_back(max->m_recipients);
    }
    return limits;
}

class MailMonitorTest : public ::testing::Test {
protected:
    MailMonitorTest() { remake(); }

    // A monitor as start-up makes it, over whatever the folder holds.
    void remake() {
        MailHooks hooks;
        hooks.alertOpen = [this] { return alertOpen; };
        hooks.showAlert = [this](const std::string& text) { shown.push_back(text); };
        hooks.beep = [this] { ++beeps; };
        // The monitor looks at m_blockMail before it alerts, so setting it here keeps later
        // departures quiet.
        hooks.blockMail = [this] {
            ++blockCalls;
            settings.m_blockMail = 1;
        };
        hooks.logCommand = [this](std::string_view line) { logged.emplace_back(line); };
        // The new monitor is constructed before the assignment destroys the old one; Start runs
        // once the old one is gone.
        monitor = std::make_unique<CMailMonitor>(settings, dir.path(), hooks);
        monitor->Start();
    }

    MailOutcome send(std::string_view line, int64_t time) { return monitor->OnSmtpCommandAt(line, time); }

    // One message with `recipients` recipients, its commands a second apart from `time`.
    MailOutcome sendMessage(int64_t time, int recipients) {
        send("MAIL FROM:<me@example.org>", time);
        for (int i = 0; i < recipients; ++i)
            send("RCPT TO:<you@example.org>", time + 1 + i);
        // DATA comes a second after the last recipient: with two recipients the commands fall at
        // time, + 1, + 2 and + 3. Its outcome is the one returned, because after training this is
        // where the list is checked.
        return send("DATA", time + 1 + recipients);
    }

    // Trains on one message with two recipients on a Sunday at 10:00, then ends training a week later
    // at the same hour with the start of a message that goes to the current list.
    void trainQuietWeek() {
        // The base ends up with three records, which set the window limits at 2 messages, 1
        // attachment and 4 recipients; later tests count on these numbers. The last MAIL FROM
        // comes exactly seven days after the first record and would make an eighth day, so it
        // opens the current list.
        settings.m_smtpTraining = 7;
        sendMessage(kSunday10, 2);
        ASSERT_TRUE(monitor->Training());
        send("MAIL FROM:<me@example.org>", kSunday10 + 7 * kDay);
        ASSERT_FALSE(monitor->Training());
    }

    test::ScopedTimeZone tz{"UTC"};
    test::TempDir dir;
    ManagerSettings settings;
    std::unique_ptr<CMailMonitor> monitor;
    bool alertOpen = false;
    std::vector<std::string> shown;
    std::vector<std::string> logged;
    int beeps = 0;
    int blockCalls = 0;
};

TEST_F(MailMonitorTest, ResetCancelsTheMessageOnlyWithinFiveMinutes) {
    struct Case {
        const char* name;
        int64_t gap; // seconds from the last recipient to the reset
        std::vector<uint32_t> kinds;
    };
    const Case cases[] = {
        {"right after", 10, {kSmtpReset}},
        {"just within", 299, {kSmtpReset}},
        {"at five minutes", 300, {kSmtpMessage, kSmtpRecipient, kSmtpRecipient, kSmtpReset}},
        {"long after", 3600, {kSmtpMessage, kSmtpRecipient, kSmtpRecipient, kSmtpReset}},
        {"before the newest record", -100, {kSmtpReset}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitor->ResetMailLists();
        monitor->UpdateMailTraining();
        send("MAIL FROM:<me@example.org>", kSunday10);
        send("RCPT TO:<a@example.org>", kSunday10 + 1);
        send("RCPT TO:<b@example.org>", kSunday10 + 2);
        // The gap runs from the newest record and not from the start of the message: in the 299
        // case the reset comes 301 seconds after MAIL FROM and still cancels it. At 300 the
        // message stays and the reset is added behind it.
        send("RSET", kSunday10 + 2 + c.gap);
        EXPECT_EQ(kindsOf(monitor->Base()), c.kinds);
    }
}

TEST_F(MailMonitorTest, ResetKeepsEarlierMessagesAndFollowsAReset) {
    send("MAIL FROM:<first@example.org>", kSunday10);
    send("RCPT TO:<a@example.org>", kSunday10 + 1);
    send("DATA", kSunday10 + 2);
    send("MAIL FROM:<second@example.org>", kSunday10 + 3);
    send("RSET", kSunday10 + 4);
    // The first RSET removed the second message and left a reset in its place. This one finds that
    // reset as the newest record and adds another; searching further back would take away the
    // first message, which had its DATA.
    send("RSET", kSunday10 + 5);
    EXPECT_EQ(kindsOf(monitor->Base()),
              (std::vector<uint32_t>{kSmtpMessage, kSmtpRecipient, kSmtpReset, kSmtpReset}));
}

TEST_F(MailMonitorTest, OnlyTheThreeCommandsAsWrittenMakeRecords) {
    struct Case {
        const char* line;
        bool records;
        uint32_t kind;
        const char* text;
    };
    // Commands match in exact upper case at the very start of the line, so lower case or a leading
    // space makes no record. The colon may be missing, and what follows it becomes the text; a
    // reset keeps none.
    const Case cases[] = {
        {"MAIL FROM:<me@example.org>", true, kSmtpMessage, "<me@example.org>"},
        {"MAIL FROM", true, kSmtpMessage, ""},
        {"MAIL FROM:", true, kSmtpMessage, ""},
        {"RCPT TO:<you@example.org>", true, kSmtpRecipient, "<you@example.org>"},
        {"RCPT TO", true, kSmtpRecipient, ""},
        {"RSET anything", true, kSmtpReset, ""},
        {"mail from:<me@example.org>", false, 0, ""},
        {"rcpt to:<you@example.org>", false, 0, ""},
        {"rset", false, 0, ""},
        {" MAIL FROM:<me@example.org>", false, 0, ""},
        {"DATA", false, 0, ""},
        {"HELO host", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        monitor->ResetMailLists();
        send(c.line, kSunday10);
        ASSERT_EQ(monitor->Base().size(), c.records ? 1u : 0u);
        if (c.records) {
            EXPECT_EQ(monitor->Base().records().front().m_kind, c.kind);
            EXPECT_EQ(monitor->Base().records().front().m_text, c.text);
            EXPECT_EQ(monitor->Base().records().front().m_time, kSunday10);
        }
    }
}

TEST_F(MailMonitorTest, TrainingEndsWithTheRecordThatCrossesTheLastDay) {
    settings.m_smtpTraining = 1;
    send("MAIL FROM:<me@example.org>", kSunday10);
    send("RCPT TO:<a@example.org>", kSunday10 + 1);
    // 23 hours later the list still covers one day.
    send("MAIL FROM:<me@example.org>", kSunday10 + 23 * 3600);
    // Days are spans of 24 hours from the first record and not calendar dates: this record falls
    // on Monday at 09:00, yet the list covers one day.
    EXPECT_TRUE(monitor->Training());
    EXPECT_EQ(monitor->Base().size(), 3u);
    // A whole day after the first record it would cover two.
    send("RCPT TO:<late@example.org>", kSunday10 + kDay);
    EXPECT_FALSE(monitor->Training());
    EXPECT_EQ(kindsOf(monitor->Base()), (std::vector<uint32_t>{kSmtpMessage, kSmtpRecipient, kSmtpMessage}));
    ASSERT_EQ(monitor->Current().size(), 1u);
    EXPECT_EQ(monitor->Current().records().front().m_text, "<late@example.org>");

    // The stored lists are what the monitor holds.
    CSMTPList stored;
    loadSmtpList(dir.file(kMailBaseFile), stored);
    EXPECT_EQ(stored.records(), monitor->Base().records());
}

TEST_F(MailMonitorTest, TrainingFollowsTheSetting) {
    settings.m_smtpTraining = 3;
    sendMessage(kSunday10, 1);
    sendMessage(kSunday10 + 2 * kDay, 1);
    // Records two days apart cover three days, which a setting of 3 still allows.
    // UpdateMailTraining weighs the same base against the new setting, so 2 ends training and 5
    // resumes it.
    EXPECT_TRUE(monitor->Training());
    settings.m_smtpTraining = 2;
    monitor->UpdateMailTraining();
    EXPECT_FALSE(monitor->Training());
    settings.m_smtpTraining = 5;
    monitor->UpdateMailTraining();
    EXPECT_TRUE(monitor->Training());
}

TEST_F(MailMonitorTest, AResetAfterTrainingStartsTrainingAnew) {
    trainQuietWeek();
    sendMessage(kSunday10 + 7 * kDay + 10, 2);
    CMailMonitor untrained(settings, "");
    untrained.Start();
    // Makes sure the limits differ before the reset; otherwise the comparison after it would hold
    // without anything being forgotten.
    ASSERT_NE(recipientLimits(*monitor), recipientLimits(untrained));

    monitor->ResetMailLists();
    EXPECT_TRUE(monitor->Training());
    EXPECT_TRUE(monitor->Base().empty());
    EXPECT_TRUE(monitor->Current().empty());
    EXPECT_EQ(recipientLimits(*monitor), recipientLimits(untrained))
        << "limits learned from the old base are forgotten";

    // A burst right after the reset (three messages of four records each) is learned, not judged
    // against the old limits.
    const int64_t t = kSunday10 + 8 * kDay;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(sendMessage(t + 5 * i, 3).checked);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(monitor->Base().size(), 3u * 4u);
    EXPECT_TRUE(monitor->Current().empty());

    remake();
    EXPECT_EQ(monitor->Base().size(), 3u * 4u);
    EXPECT_TRUE(monitor->Training());
}

TEST_F(MailMonitorTest, AttachmentMarksTheNewestMessageOfTheListInUse) {
    send("MAIL FROM:<one@example.org>", kSunday10);
    send("MAIL FROM:<two@example.org>", kSunday10 + 1);
    send("RCPT TO:<a@example.org>", kSunday10 + 2);
    EXPECT_FALSE(monitor->OnSmtpAttachment().checked);
    // The mark passes over the newer recipient and lands on the last message start.
    EXPECT_EQ(monitor->Base().records()[0].m_attachment, 0u);
    EXPECT_EQ(monitor->Base().records()[1].m_attachment, 1u);
    // During training the mark is saved at once.
    CSMTPList stored;
    loadSmtpList(dir.file(kMailBaseFile), stored);
    EXPECT_EQ(stored.records(), monitor->Base().records());
}

TEST_F(MailMonitorTest, ThirdQuickMessageReportsRecipientsAndBlocksMailOnce) {
    trainQuietWeek();
    const int64_t t = kSunday10 + 7 * kDay;
    // The message begun at the end of training gets its recipient and DATA.
    send("RCPT TO:<you@example.org>", t + 1);
    EXPECT_TRUE(send("DATA", t + 2).normal);
    EXPECT_TRUE(sendMessage(t + 5, 1).normal);
    // This message is the first to exceed the limit of 2, while its 3 recipients stay within 4.
    // Recipients appear in the text because the newest record is one.
    const MailOutcome third = sendMessage(t + 10, 1);
    EXPECT_TRUE(third.checked);
    EXPECT_FALSE(third.normal);
    EXPECT_TRUE(third.alerted);
    EXPECT_EQ(third.text, "3 e-mails have been sent to 3 recipients within the last 30 Seconds.");
    EXPECT_EQ(settings.m_blockMail, 1u);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(blockCalls, 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], third.text);

    // Mail is already blocked: a further departure shows and blocks nothing.
    const MailOutcome fourth = sendMessage(t + 15, 1);
    EXPECT_FALSE(fourth.normal);
    EXPECT_FALSE(fourth.alerted);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(beeps, 1);
}

TEST_F(MailMonitorTest, AnOpenAlertOrBlockedMailSuppressesTheAlert) {
    struct Case {
        bool alertOpen;
        uint32_t blockMail;
        bool alerted;
    };
    const Case cases[] = {{false, 0, true}, {true, 0, false}, {false, 1, false}, {true, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.alertOpen << " " << c.blockMail);
        // Emptying the lists before remake keeps the previous case's mail out of the new monitor,
        // since trainQuietWeek needs an empty base.
        monitor->ResetMailLists();
        remake();
        shown.clear();
        beeps = blockCalls = 0;
        trainQuietWeek();
        alertOpen = c.alertOpen;
        settings.m_blockMail = c.blockMail;
        // The base had no attachment: a second message with one, within 30 seconds, is a departure
        // found at the attachment report.
        const int64_t t = kSunday10 + 7 * kDay;
        // One attachment is within the learned limit of 0 + 1.
        EXPECT_TRUE(monitor->OnSmtpAttachment().normal);
        send("DATA", t + 1);
        send("MAIL FROM:<me@example.org>", t + 3);
        // Two messages do not exceed the limit of 2, so the second attachment alone makes the
        // departure. The outcome carries verdict and text even when the alert is held back.
        const MailOutcome outcome = monitor->OnSmtpAttachment();
        EXPECT_EQ(outcome.text, "2 e-mails with attachments have been sent within the last 30 Seconds.");
        EXPECT_FALSE(outcome.normal);
        EXPECT_EQ(outcome.alerted, c.alerted);
        EXPECT_EQ(shown.size(), c.alerted ? 1u : 0u);
        EXPECT_EQ(beeps, c.alerted ? 1 : 0);
        EXPECT_EQ(settings.m_blockMail, c.alerted ? 1u : c.blockMail);
        alertOpen = false;
        settings.m_blockMail = 0;
    }
}

TEST_F(MailMonitorTest, OldTrafficLeavesTheCurrentListAtTheNextCheckNotEarlier) {
    trainQuietWeek();
    const int64_t t = kSunday10 + 7 * kDay;
    send("MAIL FROM:<later@example.org>", t + kDay + 1);
    // A new record alone removes nothing. The check at DATA drops the first one, which is then a
    // day and one second older than the newest.
    EXPECT_EQ(monitor->Current().size(), 2u);
    send("DATA", t + kDay + 2);
    ASSERT_EQ(monitor->Current().size(), 1u);
    EXPECT_EQ(monitor->Current().records().front().m_text, "<later@example.org>");
    // A record exactly a day older than the newest stays.
    send("MAIL FROM:<x@example.org>", t + 2 * kDay + 1);
    send("DATA", t + 2 * kDay + 1);
    EXPECT_EQ(monitor->Current().size(), 2u);
}

TEST_F(MailMonitorTest, AcceptedTrafficJoinsTheBaseAndIsLearned) {
    trainQuietWeek();
    const int64_t t = kSunday10 + 7 * kDay;
    // trainQuietWeek left a MAIL FROM at t, so the list ends with four messages and three
    // recipients. The limit of 2 is crossed at the second DATA, and blocked mail silences the next
    // departure, hence one alert.
    for (int i = 0; i < 3; ++i)
        sendMessage(t + 5 * i, 1);
    ASSERT_EQ(shown.size(), 1u);
    const size_t baseBefore = monitor->Base().size();
    const size_t current = monitor->Current().size();

    monitor->AcceptRecentMail();
    EXPECT_EQ(monitor->Base().size(), baseBefore + current);
    EXPECT_EQ(monitor->Current().size(), current);
    CSMTPList stored;
    loadSmtpList(dir.file(kMailBaseFile), stored);
    EXPECT_EQ(stored.records(), monitor->Base().records());

    // The same burst is normal now.
    std::string text;
    // Four messages in one window now give a limit of 4 + 1 and three recipients 3 + 1, so the
    // unchanged current list passes.
    EXPECT_TRUE(monitor->CheckCurrentList(text)) << text;
}

TEST_F(MailMonitorTest, AcceptingWithAnEmptyBaseTakesNothing) {
    // Zero days covered is still within a setting of 0, but the first record would make it one.
    // That record goes to the current list, so the base stays empty and accepting has nothing to
    // add to.
    settings.m_smtpTraining = 0;
    remake();
    EXPECT_TRUE(monitor->Training()); // an empty base covers 0 days
    sendMessage(kSunday10, 1);        // the first record already ends training
    EXPECT_FALSE(monitor->Training());
    EXPECT_TRUE(monitor->Base().empty());
    EXPECT_FALSE(monitor->Current().empty());
    monitor->AcceptRecentMail();
    EXPECT_TRUE(monitor->Base().empty());
    EXPECT_FALSE(fileExists(dir.file(kMailCurrentFile)) &&
                 fileSize(dir.file(kMailCurrentFile)).value_or(0) > 4); // nothing was saved
}

TEST_F(MailMonitorTest, ARestartLearnsFromTheStoredBase) {
    trainQuietWeek();
    const int64_t t = kSunday10 + 7 * kDay;
    send("DATA", t + 1);
    ASSERT_TRUE(monitor->SaveMailLists());
    remake();
    EXPECT_EQ(monitor->Base().size(), 3u);
    EXPECT_EQ(monitor->Current().size(), 1u);
    bool learned = false;
    for (const auto& checker : monitor->Checkers().checkers()) {
        // The 4 is the stored message's two recipients plus two, so Start has to learn from the
        // base and not just load it.
        if (auto* max = dynamic_cast<CMaxChecker*>(checker.get()))
            learned = max->m_recipients == 4;
    }
    EXPECT_TRUE(learned);
}

TEST_F(MailMonitorTest, DetectionSettingGovernsRecordingAndLogging) {
    settings.m_emailDetection = 0;
    sendMessage(kSunday10, 1);
    EXPECT_FALSE(monitor->OnSmtpAttachment().checked);
    EXPECT_TRUE(monitor->Base().empty());
    EXPECT_TRUE(logged.empty());

    settings.m_emailDetection = 1;
    send("HELO host", kSunday10);
    EXPECT_TRUE(logged.empty());

    settings.m_emailDetection = 2;
    // Level 2 logs each line as written, HELO and quit included, while the base gains two records,
    // for MAIL FROM and RCPT TO.
    send("HELO host", kSunday10);
    sendMessage(kSunday10 + 10, 1);
    send("quit", kSunday10 + 20);
    EXPECT_EQ(logged, (std::vector<std::string>{"HELO host", "MAIL FROM:<me@example.org>",
                                                "RCPT TO:<you@example.org>", "DATA", "quit"}));
    EXPECT_EQ(monitor->Base().size(), 2u);
}

TEST_F(MailMonitorTest, AnUnwritableFolderLosesNothingInMemory) {
    // A plain file stands where a folder is needed, so the path below it cannot be created. The
    // record has to stay in memory, and the failed save has to come back as false.
    const std::string blocker = dir.file("not-a-folder");
    ASSERT_TRUE(writeFileAtomic(blocker, std::string_view("x")));
    CMailMonitor stuck(settings, blocker + "/sub", {});
    stuck.Start();
    stuck.OnSmtpCommandAt("MAIL FROM:<me@example.org>", kSunday10);
    EXPECT_EQ(stuck.Base().size(), 1u);
    EXPECT_FALSE(stuck.SaveMailLists());
}

TEST(MailRecordTime, FileTimesAreSecondsSince1970AcrossDaylightSaving) {
    // In this zone the clock goes back at 01:00 UTC on 27 October 2024. The two autumn times are
    // an hour apart in UTC but both read 02:30 locally, so a conversion by way of local time could
    // confuse them.
    test::ScopedTimeZone tz{"CET-1CEST,M3.5.0,M10.5.0/3"};
    constexpr uint64_t kTicks = 10'000'000;
    constexpr uint64_t kEpoch = 116444736000000000ULL;
    // Winter, summer, both sides of the spring change, and the hour that repeats in autumn (02:30 local
    // time twice).
    for (int64_t unix :
         {test::utc(2024, 1, 15, 12), test::utc(2024, 7, 15, 12), test::utc(2024, 3, 31, 0, 30),
          test::utc(2024, 3, 31, 1, 30), test::utc(2024, 10, 27, 0, 30), test::utc(2024, 10, 27, 1, 30)}) {
        // kEpoch is the file time at the start of 1970. The extra 1234567 ticks are about an
        // eighth of a second and have to be dropped from the result.
        const uint64_t fileTime = kEpoch + uint64_t(unix) * kTicks + 1234567;
        EXPECT_EQ(smtpTimeFromFileTime(fileTime), unix) << unix;
    }
}

} // namespace
} // namespace hv
