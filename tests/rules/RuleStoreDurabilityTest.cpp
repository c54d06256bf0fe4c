// A process killed while it saves the rule base leaves the old or the new rule base, never a part of
// one and never an empty one.

#include "platform/Registry.h"
#include "rules/RuleKeys.h"
#include "rules/RuleStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

[[noreturn]] void saveForever(const std::string& dir, int fd) {
    auto reg = openSqliteRegistry(dir);
    if (!reg)
        _exit(2);
    for (uint32_t generation = 1;; ++generation) {
        if (!saveApps(*reg, generationOf(generation), kProductKey, kApplicationsKey))
            _exit(3);
        if (write(fd, &generation, sizeof generation) != sizeof generation)
            _exit(4);
    }
}

uint32_t awaitRounds(int fd, int rounds) {
    uint32_t last = 0;
    for (int i = 0; i < rounds; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 60'000) != 1 || read(fd, &last, sizeof last) != sizeof last)
            return 0;
    }
    return last;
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
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            saveForever(dir.path(), fds[1]);
        }
        close(fds[1]);
        uint32_t lastReported = awaitRounds(fds[0], rounds);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        for (uint32_t later = 0; read(fds[0], &later, sizeof later) == sizeof later;)
            lastReported = later;
        close(fds[0]);
        ASSERT_NE(lastReported, 0u) << "the saver made no progress; exit status " << status;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself with status " << status;
        checkOneWholeRuleBase(dir.path(), lastReported);
        if (HasFailure())
            break;
    }
}

} // namespace
} // namespace hv
