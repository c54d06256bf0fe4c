// The changed-application question without its window: what each button and the closing of the window
// do to the rule base, the permissions, the parent decisions and the recorded identities, the cases
// settled without asking, and the headless controller's answers.

#include "events/ChangedApplicationDecisions.h"

#include "PolicyFixture.h"
#include "platform/AsciiCase.h"
#include "platform/DriveMap.h"
#include "rules/FileIdentity.h"
#include "rules/ParentDecisions.h"
#include "rules/RuleBaseStore.h"
#include "rules/RuleKeys.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace hv {
namespace {

constexpr char kProgram[] = "Program Files/Tool/tool.exe";
constexpr char kSystemProcess[] = "C:\\Windows\\system32\\lsass.exe";

class ChangedApplicationDecisionsTest : public test::PolicyMachine {
protected:
    ChangedApplicationDecisionsTest() {
        m_settings.m_publishers.clear();
        m_decisions = makeDecisions();
    }

    std::unique_ptr<ChangedApplicationDecisions> makeDecisions() {
        return std::make_unique<ChangedApplicationDecisions>(
            *m_context, [this](std::string_view path) { return m_policy->IsSystemProcess(path); },
            kAppsInfoKey);
    }

    // An application with a stored rule set, a recorded identity, a permission entry, an execution entry
    // and an allowed parent decision, whose file then changed.
    CHVApp& changedApp(const std::string& relative) {
        const std::string path = putFile(relative);
        CHVApp* app = m_manager.Apps().AddNewApp(path);
        EXPECT_NE(app, nullptr);
        CHVAppResource rule;
        rule.m_protocol = 6;
        rule.m_flags = RF_ALLOW | RF_OUTBOUND | RF_LEVEL_LOW;
        app->AddRuleCopy(rule);
        EXPECT_TRUE(StoreAppRules(*m_reg, *app, &RuleBaseInfoKey()));
        m_table->SetPermission(path, kCategoryAllOperations, kPermAllowed);
        m_table->SetExecFlag(path, kExecAllowed);
        m_manager.SetParentDecision(path, kParentAllowed);
        change(relative);
        EXPECT_NE(checkForChange(*m_reg, *app, kAppsInfoKey), 0u);
        return *app;
    }

    void change(const std::string& relative) const {
        std::ofstream(std::filesystem::path(m_xdg.driveC()) / relative, std::ios::binary | std::ios::app)
            << "and a substituted body";
    }

    std::string windowsPath(const std::string& relative) const {
        std::string windows = "C:\\" + relative;
        std::replace(windows.begin(), windows.end(), '/', '\\');
        return windows;
    }

    bool kept(const std::string& path) const {
        const auto& keep = m_settings.m_keepSettings;
        return std::find(keep.begin(), keep.end(), path) != keep.end();
    }

    std::unique_ptr<ChangedApplicationDecisions> m_decisions;
};

// --- The buttons and the closing of the window -------------------------------------------------------

TEST_F(ChangedApplicationDecisionsTest, EachAnswerHasItsEffect) {
    enum class Button { Keep, Block, Delete, Close };
    struct Case {
        const char* name;
        Button button;
        int result;
        bool keptListed;    // the path is in "KeepSettings"
        bool stillAsked;    // the path stays in the asked-this-run map
        bool inRuleBase;    // the application is still in the rule base, in memory and stored
        int32_t mode;       // its mode, when it is
        uint8_t allOps;     // "All Operations" of its permission entry, when there is one
        bool hasEntries;    // its permission and execution entries remain
        uint8_t execFlag;   // its execution flag, when there is one
        bool identityKept;  // the old identity is still recorded
        bool parentAllowed; // the parent decision remains
    };
    const Case cases[] = {
        {"keep settings", Button::Keep, kChangeAccepted, true, false, true, ModeFilter, kPermAllowed, true,
         kExecAllowed, true, true},
        {"block program", Button::Block, kChangeAccepted, false, false, true, ModeDeny, kPermDenied, true,
         kExecBlocked, true, true},
        {"delete settings", Button::Delete, kChangeNotAccepted, false, false, false, 0, 0, false, 0, false,
         false},
        {"closed", Button::Close, kChangeNotAccepted, false, true, true, ModeFilter, kPermAllowed, true,
         kExecAllowed, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string relative = "Program Files/Tool" + std::to_string(++n) + "/tool.exe";
        CHVApp& app = changedApp(relative);
        const std::string path = app.m_path;
        ChangeOutcome outcome{};
        ASSERT_EQ(m_decisions->Settle(app, outcome), std::nullopt);
        EXPECT_TRUE(m_decisions->AskedThisRun(path));
        m_driver.codes.clear();

        int result = 0;
        switch (c.button) {
        case Button::Keep:
            result = m_decisions->KeepSettings(app);
            break;
        case Button::Block:
            result = m_decisions->BlockProgram(app);
            break;
        case Button::Delete:
            result = m_decisions->DeleteSettings(app);
            break;
        case Button::Close:
            result = m_decisions->Closed(app);
            break;
        }

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(kept(path), c.keptListed);
        EXPECT_EQ(m_decisions->AskedThisRun(path), c.stillAsked);
        CHVApp* held = m_manager.Apps().FindApp(path);
        ASSERT_EQ(held != nullptr, c.inRuleBase);
        CHVApps stored;
        LoadRuleBase(*m_reg, stored);
        ASSERT_EQ(stored.FindApp(path) != nullptr, c.inRuleBase);
        if (c.inRuleBase) {
            EXPECT_EQ(held->m_mode, c.mode);
            EXPECT_EQ(stored.FindApp(path)->m_mode, c.mode);
        }
        EXPECT_EQ(permission(path, kCategoryAllOperations),
                  c.hasEntries ? std::optional<uint8_t>(c.allOps) : std::nullopt);
        EXPECT_EQ(execFlag(path), c.hasEntries ? std::optional<uint8_t>(c.execFlag) : std::nullopt);
        // The caller records the new identity after result 1; until then the old one stands, or none.
        CHVApp probe(path);
        EXPECT_EQ(readFileIdentity(*m_reg, probe, kAppsInfoKey), c.identityKept);
        EXPECT_EQ(m_manager.Parents().contains(parentKey(path)), c.parentAllowed);
        ParentDecisions storedParents;
        LoadParents(*m_reg, storedParents);
        EXPECT_EQ(storedParents.contains(parentKey(path)), c.parentAllowed);
        // Deleted settings reach the driver at once.
        EXPECT_EQ(m_driver.count(ioctl::SetRuleTable) > 0, c.button == Button::Delete);
    }
}

TEST_F(ChangedApplicationDecisionsTest, DeletingASystemProcessKeepsItsSettingsAndAcceptsTheFile) {
    CHVApp& app = changedApp("Windows/system32/lsass.exe");
    ASSERT_EQ(app.m_path, kSystemProcess);
    ChangeOutcome outcome{};
    ASSERT_EQ(m_decisions->Settle(app, outcome), std::nullopt);

    EXPECT_EQ(m_decisions->DeleteSettings(app), kChangeAccepted);
    EXPECT_FALSE(m_decisions->AskedThisRun(kSystemProcess));
    EXPECT_NE(m_manager.Apps().FindApp(kSystemProcess), nullptr);
    EXPECT_EQ(permission(kSystemProcess, kCategoryAllOperations), kPermAllowed);
    // The file's new identity is recorded.
    EXPECT_EQ(checkForChange(*m_reg, app, kAppsInfoKey), 0u);
}

// --- Settled without asking ---------------------------------------------------------------------------

TEST_F(ChangedApplicationDecisionsTest, TheProgramsOwnFileLosesItsSettingsSilently) {
    CHVApp& app = changedApp("Program Files/Halvane/HV6.exe");
    ChangeOutcome outcome{};
    EXPECT_EQ(m_decisions->Settle(app, outcome), kChangeNotAccepted);
    EXPECT_EQ(outcome, ChangeOutcome::Trusted);
    EXPECT_EQ(m_manager.Apps().FindApp(test::kOwnWindowsPath), nullptr);
    EXPECT_FALSE(m_decisions->AskedThisRun(test::kOwnWindowsPath));
}

TEST_F(ChangedApplicationDecisionsTest, AMissingFileIsDeletedOnAFixedDiskAndAskedAboutElsewhere) {
    const test::TempDir network;
    ASSERT_TRUE(mapDrive('N', network.path(), DriveType::Remote));
    ASSERT_TRUE(mapDrive('R', network.path(), DriveType::Removable));
    struct Case {
        const char* name;
        std::string path;
        bool asked;
    };
    const Case cases[] = {
        {"drive C:", "C:\\Program Files\\Gone\\gone.exe", false},
        {"the host's own disk", "Z:\\no-such-folder-of-halvane\\gone.exe", false},
        {"a network drive", "N:\\Tools\\gone.exe", true},
        {"a removable drive", "R:\\gone.exe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHVApp* app = m_manager.Apps().AddNewApp(c.path);
        ASSERT_NE(app, nullptr);
        StoreAppRules(*m_reg, *app, &RuleBaseInfoKey());
        ChangeOutcome outcome{};
        const std::optional<int> result = m_decisions->Settle(*app, outcome);
        if (c.asked) {
            EXPECT_EQ(result, std::nullopt);
            EXPECT_NE(m_manager.Apps().FindApp(c.path), nullptr);
        } else {
            EXPECT_EQ(result, kChangeNotAccepted);
            EXPECT_EQ(outcome, ChangeOutcome::Gone);
            EXPECT_EQ(m_manager.Apps().FindApp(c.path), nullptr);
            CHVApp probe(c.path);
            EXPECT_FALSE(readFileIdentity(*m_reg, probe, kAppsInfoKey));
        }
    }
}

TEST_F(ChangedApplicationDecisionsTest, AKeptPathIsAcceptedAndAnUnansweredOneIsNotAskedTwice) {
    CHVApp& app = changedApp(kProgram);
    const std::string path = app.m_path;
    ChangeOutcome outcome{};
    ASSERT_EQ(m_decisions->Settle(app, outcome), std::nullopt);
    m_decisions->Closed(app);
    EXPECT_EQ(m_decisions->Settle(app, outcome), kChangeNotAccepted);
    EXPECT_EQ(outcome, ChangeOutcome::AlreadyAsked);

    // Kept once (the case of the list does not matter): accepted at once, and no longer held as asked.
    m_settings.m_keepSettings = {toUpperAscii(path)};
    EXPECT_EQ(m_decisions->Settle(app, outcome), kChangeAccepted);
    EXPECT_EQ(outcome, ChangeOutcome::Kept);
    EXPECT_FALSE(m_decisions->AskedThisRun(path));
}

// --- The headless controller -----------------------------------------------------------------------------

TEST_F(ChangedApplicationDecisionsTest, HeadlessAnswersFollowTheAnswerOption) {
    struct Case {
        HeadlessAnswer answer;
        bool accepted;
        const char* told;
        bool keptListed;
        int32_t mode;
    };
    const Case cases[] = {
        {HeadlessAnswer::Default, false, "closed without an answer", false, ModeFilter},
        {HeadlessAnswer::Allow, true, "keep settings", true, ModeFilter},
        {HeadlessAnswer::Block, true, "block program", false, ModeDeny},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        CHVApp& app = changedApp("Apps" + std::to_string(++n) + "/tool.exe");
        const std::string path = app.m_path;
        std::vector<std::string> told;
        HeadlessChangedApplicationAnswers answers(*m_decisions, c.answer,
                                                  [&](const std::string& line) { told.push_back(line); });
        EXPECT_EQ(answers.Ask(app), c.accepted);
        EXPECT_EQ(told, std::vector<std::string>{"alert: changed application " + path + " -> " + c.told});
        EXPECT_EQ(kept(path), c.keptListed);
        EXPECT_EQ(app.m_mode, c.mode);
    }
}

// Closed unanswered, the change is not recorded, the program is not asked about again in this run, and
// it is asked about again at the next start.
TEST_F(ChangedApplicationDecisionsTest, AnUnansweredChangeIsAskedAgainAtTheNextStart) {
    changedApp(kProgram);
    const std::string path = windowsPath(kProgram);
    std::vector<std::string> told;
    const auto tell = [&](const std::string& line) { told.push_back(line); };
    HeadlessChangedApplicationAnswers answers(*m_decisions, HeadlessAnswer::Default, tell);
    const auto ask = [&](HeadlessChangedApplicationAnswers& a) {
        return checkAllForChanges(*m_reg, m_manager.Apps(), kAppsInfoKey,
                                  [&](CHVApp& app, uint32_t) { return a.Ask(app); }, {});
    };

    EXPECT_EQ(ask(answers), 0);
    EXPECT_EQ(ask(answers), 0);
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(m_settings.m_keepSettings.empty());

    auto nextRun = makeDecisions();
    HeadlessChangedApplicationAnswers again(*nextRun, HeadlessAnswer::Default, tell);
    EXPECT_EQ(ask(again), 0);
    EXPECT_EQ(told.size(), 2u);
    CHVApp probe(path);
    EXPECT_NE(checkForChange(*m_reg, probe, kAppsInfoKey), 0u);
}

// "Delete settings" takes the application out of the rule base in the middle of the pass over it; the
// pass goes on with the others.
TEST_F(ChangedApplicationDecisionsTest, APassGoesOnAfterAnApplicationIsDeleted) {
    changedApp("Apps/first.exe");
    changedApp("Apps/second.exe");
    std::vector<std::string> asked;
    const int accepted =
        checkAllForChanges(*m_reg, m_manager.Apps(), kAppsInfoKey,
                           [&](CHVApp& app, uint32_t) {
                               asked.push_back(app.m_path);
                               ChangeOutcome outcome{};
                               m_decisions->Settle(app, outcome);
                               return asked.size() == 1 ? m_decisions->DeleteSettings(app) == kChangeAccepted
                                                        : m_decisions->KeepSettings(app) == kChangeAccepted;
                           },
                           {});
    EXPECT_EQ(asked, (std::vector<std::string>{"C:\\Apps\\first.exe", "C:\\Apps\\second.exe"}));
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(m_manager.Apps().FindApp("C:\\Apps\\first.exe"), nullptr);
    CHVApp second("C:\\Apps\\second.exe");
    EXPECT_EQ(checkForChange(*m_reg, second, kAppsInfoKey), 0u);
}

} // namespace
} // namespace hv
