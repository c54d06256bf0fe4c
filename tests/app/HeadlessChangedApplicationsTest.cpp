// The changed-application question of the headless controller in the start-up passes.

#include "app/ChangedApplications.h"
#include "events/ChangedApplicationDecisions.h"
#include "events/PolicyFixture.h"
#include "rules/FileIdentity.h"
#include "rules/RuleBaseStore.h"
#include "rules/RuleKeys.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace hv {
namespace {

class HeadlessChangedApplicationsTest : public ::testing::Test, public test::PolicyWorld {};

// The start-up passes without windows: a changed program is trusted only when `--answer` says so. By
// default the question is closed unanswered: nothing is recorded or listed in "KeepSettings", and the
// permission entry of the refused file is dropped.
TEST_F(HeadlessChangedApplicationsTest, TheStartUpPassesFollowTheAnswerOption) {
    struct Case {
        HeadlessAnswer answer;
        bool accepted;
        bool listed; // in "KeepSettings"
        std::optional<uint8_t> allOperations;
    };
    const Case cases[] = {
        {HeadlessAnswer::Default, false, false, std::nullopt},
        {HeadlessAnswer::Allow, true, true, kPermAllowed},
        {HeadlessAnswer::Block, true, false, kPermDenied},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        const std::string path = putFile("Apps" + std::to_string(++n) + "/tool.exe");
        m_table->SetPermission(path, kCategoryAllOperations, kPermAllowed);
        CHVApp* app = m_manager.Apps().AddNewApp(path);
        ASSERT_TRUE(recordFileIdentity(*m_reg, *app, RuleBaseInfoKey()));
        std::ofstream(std::filesystem::path(m_xdg.driveC()) / ("Apps" + std::to_string(n) + "/tool.exe"),
                      std::ios::app)
            << "a substituted body";
        m_settings.m_keepSettings.clear();
        ChangedApplicationDecisions decisions(
            *m_context, [](std::string_view) { return false; }, RuleBaseInfoKey());
        std::vector<std::string> told;
        HeadlessChangedApplications question(decisions, c.answer,
                                             [&](const std::string& line) { told.push_back(line); });

        const PermissionPassResult permissions =
            checkPermissionList(*m_reg, *m_table, RuleBaseInfoKey(), question, {});
        EXPECT_EQ(permissions.changesKept, c.accepted ? 1 : 0);
        EXPECT_EQ(permission(path, kCategoryAllOperations), c.allOperations);
        // The permission pass recorded the new identity when it was accepted; the rule base's pass asks
        // in the same way when it was not.
        EXPECT_EQ(checkRuleBase(*m_reg, m_manager.Apps(), RuleBaseInfoKey(), question, {}), 0);
        EXPECT_EQ(checkForChange(*m_reg, *app, RuleBaseInfoKey()) == 0, c.accepted);
        EXPECT_EQ(m_settings.m_keepSettings.size(), c.listed ? 1u : 0u);
        // Asked once: not again in the same run.
        EXPECT_EQ(told.size(), 1u);
        m_manager.Apps().RemoveApp(path);
    }
}

} // namespace
} // namespace hv
