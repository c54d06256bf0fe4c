// A process killed while it saves the rule base leaves the old or the new rule base, never a part of
// one and never an empty one.

#include "platform/Registry.h"
#include "rules/RuleKeys.h"
#include "rules/RuleStore.h"
#include "support/KilledSaver.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <memory>

namespace hv {
namespace {

constexpr int kApps = 25;
constexpr int kRulesPerApp = 6;

std::string appKey(int i) {
    return "C:\\Apps\\app" + std::to_string(i) + ".exe";
}

// Every rule of generation g is named "g<g>", and the applications of a generation are all present.
CHVApps generationOf(uint32_t generation) {
    CHVApps apps;
    for (int i = 0; i < kApps; ++i) {
        CHVApp* app = apps.AddNewApp(appKey(i));
        for (int r = 0; r < kRulesPerApp; ++r) {
            CHVAppResource rule;
            rule.m_name = "g" + std::to_string(generation);
            rule.m_protocol = kProtocolTcp;
            rule.m_remotePortLow = rule.m_remotePortHigh = static_cast<uint16_t>(r);
            rule.m_flags = RF_ALLOW | RF_OUTBOUND;
            app->AddRuleCopy(rule);
        }
    }
    return apps;
}

void checkOneWholeRuleBase(const std::string& dir, uint32_t lastReported) {
    auto reg = openSqliteRegistry(dir);
    ASSERT_NE(reg, nullptr) << "the store must open after the kill";
    CHVApps loaded;
    ASSERT_TRUE(loadApps(*reg, loaded, kApplicationsKey, kAppsInfoKey));
    ASSERT_EQ(loaded.Count(), static_cast<size_t>(kApps));
    const std::string name = loaded.Apps()[0]->m_rules.at(0)->m_name;
    const uint32_t generation = static_cast<uint32_t>(std::stoul(name.substr(1)));
    // The save running at the kill may have committed before its report was written.
    EXPECT_GE(generation, lastReported);
    EXPECT_LE(generation, lastReported + 1);
    for (int i = 0; i < kApps; ++i) {
        const CHVApp* app = loaded.FindApp(appKey(i));
        ASSERT_NE(app, nullptr) << appKey(i);
        ASSERT_EQ(app->RuleCount(), kRulesPerApp);
        for (const auto& rule : app->m_rules)
            EXPECT_EQ(rule->m_name, name) << appKey(i);
    }
}

TEST(RuleStoreDurability, KilledSaveLeavesAWholeRuleBase) {
    test::ScopedXdg xdg;
    test::TempDir dir;
    for (int rounds : {1, 3, 2, 5}) {
        std::unique_ptr<Registry> reg;
        const auto outcome = test::killSaverAfter(rounds, [&](uint32_t generation) {
            if (!reg)
                reg = openSqliteRegistry(dir.path());
            return reg && saveApps(*reg, generationOf(generation), kProductKey, kApplicationsKey);
        });
        ASSERT_NE(outcome.lastReported, 0u) << "the saver made no progress; exit status " << outcome.status;
        ASSERT_TRUE(outcome.killed) << "the saver stopped by itself with status " << outcome.status;
        checkOneWholeRuleBase(dir.path(), outcome.lastReported);
        if (HasFailure())
            break;
    }
}

} // namespace
} // namespace hv
