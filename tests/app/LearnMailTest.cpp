// `halvane --learn-mail FILE`: the switch, and the e-mail lists it leaves in the data folder of the
// user's installation.

#include "app/LearnMail.h"

#include "anomaly/MailArchive.h"
#include "app/CommandLine.h"
#include "platform/Diagnostics.h"
#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace hv {
namespace {

// Lies under the current user's root; the last test here stores EmailDetection = 0 in it.
constexpr char kSettingsKey[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\General Settings";

TEST(LearnMailSwitch, TakesTheTranscriptFile) {
    CommandLineError error;
    EXPECT_EQ(parseCommandLine({"--learn-mail", "week.txt"}, error)->learnMailFile, "week.txt");
    EXPECT_EQ(parseCommandLine({"--learn-mail=week.txt"}, error)->learnMailFile, "week.txt");
    EXPECT_EQ(parseCommandLine({}, error)->learnMailFile, "");
    // A switch without a value and an empty value after the equals sign are both refused, so an
    // empty learnMailFile can stand for a switch that was not given.
    EXPECT_FALSE(parseCommandLine({"--learn-mail"}, error));
    EXPECT_FALSE(parseCommandLine({"--learn-mail="}, error));
}

class LearnMail : public ::testing::Test {
protected:
    // Writes to the same week.txt on each call, so a later transcript replaces the earlier one.
    std::string transcript(const std::string& text) {
        const std::string path = m_xdg.root().file("week.txt");
        std::ofstream(path) << text;
        return path;
    }

    // Both streams are emptied first, so a test that runs several times reads the messages of its
    // last run only.
    int run(const std::string& path) {
        m_out.str("");
        m_err.str("");
        return learnMailHistory(path, m_out, m_err);
    }

    std::string baseFile() const { return dataFolder() + kMailBaseFile; }

    test::ScopedXdg m_xdg;
    std::ostringstream m_out, m_err;
};

TEST_F(LearnMail, TheMonitorKeepsWhatItLearnedInTheDataFolder) {
    ASSERT_EQ(run(transcript("1704621600 smtp MAIL FROM:<me@example.org>\n"
                             "1704621601 smtp RCPT TO:<a@example.org>\n"
                             "1704621602 smtp DATA\n"
                             "1704621602 attachment\n")),
              0)
        << m_err.str();
    EXPECT_NE(m_out.str().find("the base list holds 2 records over 1 days"), std::string::npos)
        << m_out.str();
    EXPECT_NE(m_out.str().find("e-mail training runs"), std::string::npos) << m_out.str();
    // Reads the list back from the data folder, which shows that the run wrote it and did not just
    // report it. The four transcript lines become two records: the message, with its one
    // attachment counted in it, and a second record that carries the time of the RCPT line,
    // 1704621601.
    CSMTPBase base;
    loadSmtpList(baseFile(), base);
    ASSERT_EQ(base.size(), 2u);
    EXPECT_EQ(base.records()[0].m_kind, kSmtpMessage);
    EXPECT_EQ(base.records()[0].m_attachment, 1u);
    EXPECT_EQ(base.records()[1].m_time, 1704621601);
}

TEST_F(LearnMail, ABadTranscriptOrDetectionSwitchedOffChangesNothing) {
    EXPECT_EQ(run(m_xdg.root().file("missing.txt")), 1);
    EXPECT_NE(m_err.str().find("cannot read"), std::string::npos) << m_err.str();

    // The second line is 100 seconds earlier than the first. The first line is in order by itself,
    // yet no base file may appear: one bad line calls off the whole transcript.
    EXPECT_EQ(run(transcript("1704621600 smtp MAIL FROM:<me@example.org>\n1704621500 smtp DATA\n")), 1);
    EXPECT_NE(m_err.str().find("line 2: earlier than the line before"), std::string::npos) << m_err.str();
    EXPECT_FALSE(std::filesystem::exists(baseFile()));

    auto registry = openSqliteRegistry(defaultRegistryDirectory());
    ASSERT_TRUE(registry);
    ASSERT_EQ(registry->createKey(RegRoot::CurrentUser, kSettingsKey), RegStatus::Ok);
    ASSERT_EQ(writeDword(*registry, RegRoot::CurrentUser, kSettingsKey, "EmailDetection", 0), RegStatus::Ok);
    // Lets go of the test's own handle before the run, which has to find the setting in the stored
    // data.
    registry.reset();
    // This transcript has no line out of order, so the refusal comes from the setting alone.
    EXPECT_EQ(run(transcript("1704621600 smtp MAIL FROM:<me@example.org>\n")), 1);
    EXPECT_NE(m_err.str().find("e-mail detection is off"), std::string::npos) << m_err.str();
    EXPECT_FALSE(std::filesystem::exists(baseFile()));
}

} // namespace
} // namespace hv
