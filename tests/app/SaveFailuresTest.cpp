// Saves that fail are said, kept in force and saved again: the rule manager over a settings store
// that refuses writes, as on a full disk, behind the controller's watched store.

#include "app/SaveFailures.h"

#include "app/WatchedRegistry.h"
#include "events/AlertFixture.h"
#include "rules/RuleBaseStore.h"
#include "support/FailingRegistry.h"
#include "support/VirtualTime.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hv {
namespace {

using namespace std::chrono_literals;

class SaveFailuresTest : public ::testing::Test {
protected:
    SaveFailuresTest() {
        m_store.setSaveAll([this] { m_manager.SaveAll(); });
        m_failing.allowWrites(0);
    }

    // The user answers Allow, remembered, to an alert of the application.
    void answerAllow(const std::string& app) {
        m_manager.AddLearnedRule(test::AlertWorld::packet(app, 1200), true, true, RuleBaseInfoKey(), false);
    }
    // The applications the store holds, as the next start would load them.
    size_t savedApps() {
        CHVApps apps;
        LoadRuleBase(*m_inner, apps);
        return apps.Apps().size();
    }
    size_t linesWith(const std::string& text) const {
        return size_t(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }

    std::unique_ptr<Registry> m_inner = makeMemoryRegistry();
    test::FailingRegistry m_failing{*m_inner};
    std::vector<std::string> m_lines;
    SaveFailures m_failures{[this](const std::string& line) { m_lines.push_back(line); }};
    test::VirtualTime m_time;
    PollEventLoop m_loop{m_time.clock()};
    WatchedRegistry m_store{m_failing, m_failures, m_loop};
    test::TableDriver m_driver;
    test::PolicyHost m_host;
    CHVManager m_manager{m_store, m_driver, m_host};
};

TEST_F(SaveFailuresTest, AnswersThatCannotBeSavedAreSaidOnceKeptAndSavedWithTheNextChange) {
    for (const char* app : {"C:\\Apps\\one.exe", "C:\\Apps\\two.exe", "C:\\Apps\\three.exe"})
        answerAllow(app);
    // Said once for the three answers, with the store's reason; the rules stay in memory.
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_NE(m_lines[0].find("could not save the settings store"), std::string::npos) << m_lines[0];
    EXPECT_NE(m_lines[0].find(test::FailingRegistry::kRefusalReason), std::string::npos) << m_lines[0];
    EXPECT_EQ(m_manager.Apps().Apps().size(), 3u);
    EXPECT_EQ(savedApps(), 0u);
    EXPECT_TRUE(m_failures.unsaved(SavedData::SettingsStore));

    // The disk has room again: the next answer is written, and then, from the loop, everything the
    // failures missed.
    m_failing.allowAllWrites();
    answerAllow("C:\\Apps\\four.exe");
    m_time.runFor(m_loop, 1s);
    EXPECT_EQ(savedApps(), 4u);
    EXPECT_FALSE(m_failures.unsaved(SavedData::SettingsStore));
    EXPECT_EQ(linesWith("is saved again"), 1u);

    // A failure after the store was mended is said again.
    m_failing.allowWrites(0);
    answerAllow("C:\\Apps\\five.exe");
    EXPECT_EQ(linesWith("could not save the settings store"), 2u);
}

TEST_F(SaveFailuresTest, WhatTheExitCannotSaveStaysUnsavedAndIsNamedInTheSummary) {
    answerAllow("C:\\Apps\\one.exe");
    // The next change fails too: nothing is saved again, and nothing more is said.
    answerAllow("C:\\Apps\\two.exe");
    m_time.runFor(m_loop, 1s);
    EXPECT_EQ(m_lines.size(), 1u);

    EXPECT_FALSE(m_store.saveAndSettle([this] { m_manager.SaveAll(); }));
    EXPECT_TRUE(m_failures.anyUnsaved());
    EXPECT_NE(m_failures.summary().find("the settings store"), std::string::npos);

    m_failing.allowAllWrites();
    EXPECT_TRUE(m_store.saveAndSettle([this] { m_manager.SaveAll(); }));
    EXPECT_FALSE(m_failures.anyUnsaved());
    EXPECT_TRUE(m_failures.summary().empty());
    EXPECT_EQ(savedApps(), 2u);
}

TEST_F(SaveFailuresTest, AChangeTheCallerCallsOffIsNoFailure) {
    m_failing.allowAllWrites();
    EXPECT_FALSE(m_store.transaction([this] {
        EXPECT_EQ(m_store.createKey(RegRoot::CurrentUser, "Software\\Test"), RegStatus::Ok);
        return false;
    }));
    EXPECT_TRUE(m_lines.empty());
    EXPECT_FALSE(m_failures.anyUnsaved());
}

struct FileFailureCase {
    SavedData what;
    const char* name;
};

TEST(SaveFailures, EachKindIsSaidOnceUntilItIsSavedAgainAndALostLogIsOnlyCounted) {
    const FileFailureCase cases[] = {
        {SavedData::MailLists, "the e-mail lists"},
        {SavedData::PerfBaselines, "the performance baselines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        SaveFailures failures([&](const std::string& line) { lines.push_back(line); });
        failures.failed(c.what, "/data/x.dat: No space left on device");
        failures.failed(c.what, "/data/x.dat: No space left on device");
        failures.failed(c.what, "/data/x.dat: Read-only file system");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find(c.name), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("Read-only file system"), std::string::npos) << lines[1];
        failures.saved(c.what);
        EXPECT_FALSE(failures.anyUnsaved());
        ASSERT_EQ(lines.size(), 3u);
        failures.saved(c.what); // saved again while nothing failed: nothing to say
        EXPECT_EQ(lines.size(), 3u);
    }
    std::vector<std::string> lines;
    SaveFailures failures([&](const std::string& line) { lines.push_back(line); });
    failures.lost(SavedData::LogDatabase);
    EXPECT_TRUE(lines.empty());
    EXPECT_NE(failures.summary().find("the log database"), std::string::npos);
}

} // namespace
} // namespace hv
