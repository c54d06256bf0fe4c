// Which applications are watched, how a process finds its check, and the list's own operations.

#include "anomaly/PerfCheckList.h"

#include "PerfFixtures.h"
#include "anomaly/PerfArchive.h"
#include "platform/Files.h"
#include "support/TempDir.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace hv {
namespace {

// Follows watched applications from their sources to the checks that samples reach. Two free
// functions decide which paths and monitor entries count; a sync turns the rule base, the allowed
// parents and the process monitor, in that order, into named checks and saves them. Samples then
// find a check by instance name, fill a ring per process, and a departure can be folded into the
// baseline. The tests reach the checks directly only under the list's lock, and release it before
// calling operations that change the list.
std::vector<std::string> namesOf(const CPerfCheckList& list) {
    const auto lock = list.Lock();
    std::vector<std::string> names;
    for (const auto& check : list.Checks()) {
        names.push_back(check->m_name);
    }
    return names;
}

PermissionValues monitorValues(uint8_t category18, uint8_t others) {
    PermissionValues values;
    // Filling comes first; the other way round it would overwrite category 18.
    values.fill(others);
    values[kCategoryAllOperations] = category18;
    return values;
}

class PerfCheckListTest : public ::testing::Test {
protected:
    test::ScopedXdg xdg;
    test::TempDir dir;
    test::PerfMachine machine;
    CPerfCheckList list{machine.settings, dir.file("perfbsec.dat")};
};

TEST(PerfCheckName, FromASourcePath) {
    struct Case {
        const char* path;
        const char* name;
    };
    // The name is the file name up to its first dot, so "my.tool.exe" gives "my" and ".exe" gives
    // nothing. The own programs are recognised by whole file name without regard to case, before
    // the cut, which is why "HV6.exe.bak" still passes. On the Z: drive a file name without a dot
    // is enough, and dots in folder names don't count.
    const Case cases[] = {
        {"C:\\Program Files\\Mail\\mailer.exe", "mailer"},
        {"c:\\tools\\my.tool.exe", "my"},
        {"C:\\dir.exe\\runner", "runner"}, // ".exe" anywhere in the path is enough
        {"C:\\Tools\\SHOUT.EXE", ""},      // the test for ".exe" keeps its case
        {"C:\\Tools\\script.cmd", ""},
        {"C:\\Norvelle\\HV6.exe", ""},
        {"c:\\norvelle\\hv6.exe", ""},
        {"C:\\Norvelle\\Orvik.exe", ""},
        {"C:\\Norvelle\\TUMBEL.exe", ""},
        {"C:\\Norvelle\\HV6.exe.bak", "HV6"}, // not one of the own programs' file names
        {"C:\\x\\.exe", ""},
        {"svchost.exe", "svchost"},
        // Native programs of this host have no extension: watched under their file name.
        {"Z:\\usr\\bin\\curl", "curl"},
        {"z:\\opt\\v1.2\\agent", "agent"},
        {"Z:\\usr\\bin\\python3.11", ""},  // an extension, and not ".exe"
        {"Z:\\opt\\halvane\\halvane", ""}, // the controller itself
        {"system", ""},                    // the permission list's keys that name no file
        {" system services", ""},
        {"curl", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(perfCheckNameOf(c.path), c.name) << c.path;
    }
}

TEST(PerfCheckName, ProcessMonitorEntriesThatAskForWatching) {
    struct Case {
        const char* what;
        uint8_t category18;
        uint8_t others;
        int oneAllowedAt; // -1: none
        bool watched;
    };
    // Category 18 decides alone when it is allowed or denied. When it asks, one other allowed
    // category is enough, except 19, and other categories that merely ask don't help. Any other
    // value, such as 2, means not watched.
    const Case cases[] = {
        {"category 18 allowed", kPermAllowed, kPermDenied, -1, true},
        {"category 18 denied", kPermDenied, kPermAllowed, -1, false},
        {"category 18 asks, all others deny", kPermAsk, kPermDenied, -1, false},
        {"category 18 asks, one other allows", kPermAsk, kPermDenied, 5, true},
        {"category 18 asks, only 19 allows", kPermAsk, kPermDenied, 19, false},
        {"category 18 asks, all others ask", kPermAsk, kPermAsk, -1, false},
        {"category 18 holds 2", 2, kPermAllowed, -1, false},
    };
    for (const Case& c : cases) {
        PerfMonitorEntry entry{"c:\\a.exe", monitorValues(c.category18, c.others)};
        if (c.oneAllowedAt >= 0) {
            // Applied after the entry is built, so it replaces just one of the filled values.
            entry.values[c.oneAllowedAt] = kPermAllowed;
        }
        EXPECT_EQ(perfWatchedByMonitor(entry), c.watched) << c.what;
    }
}

TEST_F(PerfCheckListTest, SyncAddsEachWatchedNameOnceInSourceOrderAndSaves) {
    PerfWatchSources sources;
    // Only "Browser" comes out of these four: one is an own program, one has no ".exe", and the
    // last equals the first apart from case. The spelling met first is kept.
    sources.ruleBase = {"C:\\Apps\\Browser.exe", "C:\\Norvelle\\HV6.exe", "C:\\Apps\\notes.txt",
                        "D:\\Other\\browser.exe"};
    // A parent counts only when it is allowed for good, so the entry limited to this run is left
    // out along with the denied one.
    sources.parents = {{"c:\\apps\\launcher.exe", kParentAllowed},
                       {"c:\\apps\\denied.exe", 0},
                       {"c:\\apps\\runonly.exe", kParentAllowed | kParentThisRunOnly},
                       {"c:\\norvelle\\hv6.exe", kParentAllowed}};
    // Of these only "watched" is new. The own program is refused even with everything allowed, and
    // "launcher" already came from the parents.
    sources.processMonitor = {{"c:\\apps\\watched.exe", monitorValues(kPermAllowed, kPermDenied)},
                              {"c:\\apps\\ignored.exe", monitorValues(kPermDenied, kPermAllowed)},
                              {"c:\\norvelle\\hv6.exe", monitorValues(kPermAllowed, kPermAllowed)},
                              {"c:\\apps\\launcher.exe", monitorValues(kPermAllowed, kPermAllowed)}};
    list.SyncCheckList(sources);
    const std::vector<std::string> expected = {"Browser", "launcher", "watched"};
    EXPECT_EQ(namesOf(list), expected);

    const auto stored = readWholeFile(list.FilePath());
    ASSERT_TRUE(stored);
    const PerfBaselineRead decoded = decodePerfBaselines(*stored, machine.settings, perfTimeLimit());
    EXPECT_FALSE(decoded.damaged);
    ASSERT_EQ(decoded.checks.size(), 3u);
    EXPECT_EQ(decoded.checks[2]->m_name, "watched");

    // A second sync keeps the learned checks and only appends new names.
    {
        const auto lock = list.Lock();
        // Stands in for learned data: if the second sync rebuilt the check instead of keeping it,
        // the 9 would be gone.
        list.Checks()[0]->m_windowCount[0] = 9;
    }
    sources.ruleBase.push_back("C:\\Apps\\Editor.exe");
    list.SyncCheckList(sources);
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Browser", "launcher", "watched", "Editor"}));
    const auto lock = list.Lock();
    EXPECT_EQ(list.Checks()[0]->m_windowCount[0], 9u);
}

// A program without an extension gets its check from every source, and the baseline learned for an
// ".exe" program is kept as it was stored.
TEST_F(PerfCheckListTest, NativeProgramsAreWatchedBesideTheStoredExeBaselines) {
    std::vector<std::unique_ptr<CPerfCheck>> stored;
    stored.push_back(std::make_unique<CPerfCheck>("burner", machine.settings));
    test::endTraining(*stored[0]);
    stored[0]->m_windowCount = {40, 8, 2, 0};
    stored[0]->m_normal[0] = {2.5, 4.0};
    stored[0]->m_peak[0] = {5.0, 6.0};
    const std::vector<uint8_t> bytes = encodePerfBaselines(stored);
    ASSERT_TRUE(writeOwnerOnlyFile(list.FilePath(), bytes));
    // The stored baseline has to be loaded before the sync. The sync then finds "burner" present
    // and leaves it alone, where an empty list would get a new, untrained check that overwrote the
    // file.
    list.LoadBaselines({});

    PerfWatchSources sources;
    sources.ruleBase = {"C:\\Apps\\burner.exe", "Z:\\usr\\bin\\curl"};
    sources.parents = {{"z:\\usr\\bin\\bash", kParentAllowed}};
    // "system" is allowed but names no file, so it yields no check; "sshd" is the only one from
    // here.
    sources.processMonitor = {{"system", monitorValues(kPermAllowed, kPermAllowed)},
                              {"z:\\usr\\sbin\\sshd", monitorValues(kPermAllowed, kPermDenied)}};
    list.SyncCheckList(sources);
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"burner", "curl", "bash", "sshd"}));

    const auto saved = readWholeFile(list.FilePath());
    ASSERT_TRUE(saved);
    const PerfBaselineRead read = decodePerfBaselines(*saved, machine.settings, perfTimeLimit());
    ASSERT_EQ(read.checks.size(), 4u);
    const CPerfCheck& burner = *read.checks[0];
    EXPECT_EQ(burner.m_trainingStart, stored[0]->m_trainingStart);
    EXPECT_EQ(burner.m_windowCount, stored[0]->m_windowCount);
    EXPECT_EQ(burner.m_normal, stored[0]->m_normal);
    EXPECT_EQ(burner.m_peak, stored[0]->m_peak);
    EXPECT_EQ(read.checks[1]->m_trainingStart, 0) << "a new check starts training";

    // The sampler names a native process by its file name, which finds the check.
    const auto lock = list.Lock();
    // A named variable is needed because FindCheck takes the text by reference and shortens it in
    // place.
    std::string instance = "curl";
    const CPerfCheck* found = list.FindCheck(instance);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->m_name, "curl");
}

// Collecting the sources filters out the system services key, which is not a program, and returns
// monitor paths in lower case. That is why the check is called "agent" while "Player" keeps its
// capital.
TEST_F(PerfCheckListTest, SourcesFromTheRuleBaseParentsAndPermissionBlock) {
    CHVApps apps;
    apps.AddNewApp(kSystemServicesKey);
    apps.AddNewApp("C:\\Apps\\Player.exe");
    const ParentDecisions parents{{"c:\\apps\\shell.exe", kParentAllowed}};
    auto block = PermissionBlock::createPrivate();
    ASSERT_TRUE(block);
    block->appendMonitor("C:\\Apps\\Agent.exe", monitorValues(kPermAllowed, kPermDenied));

    const PerfWatchSources sources = perfWatchSources(apps, parents, block.get());
    EXPECT_EQ(sources.ruleBase, (std::vector<std::string>{"C:\\Apps\\Player.exe"}));
    ASSERT_EQ(sources.parents.size(), 1u);
    ASSERT_EQ(sources.processMonitor.size(), 1u);
    EXPECT_EQ(sources.processMonitor[0].path, "c:\\apps\\agent.exe");
    EXPECT_EQ(sources.processMonitor[0].values[kCategoryAllOperations], kPermAllowed);

    // Without a permission block the process monitor contributes nothing, and the call is still
    // valid.
    EXPECT_TRUE(perfWatchSources(apps, parents, nullptr).processMonitor.empty());

    list.SyncCheckList(sources);
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Player", "shell", "agent"}));
}

TEST_F(PerfCheckListTest, InstanceNamesMatchWholeNamesWithoutCase) {
    PerfWatchSources sources;
    sources.ruleBase = {"C:\\Windows\\system32\\svchost.exe", "C:\\Apps\\svchost2.exe"};
    list.SyncCheckList(sources);

    struct Case {
        const char* instance;
        const char* cut;
        const char* check; // nullptr: none
    };
    // The text is cut at its first dot and then compared whole, ignoring case. "svchost.exe"
    // therefore matches, while "svchost#1" does not, because the number suffix is not removed, and
    // "svc" does not, because a prefix is not enough. An empty name matches nothing.
    const Case cases[] = {
        {"svchost", "svchost", "svchost"},
        {"SVCHOST", "SVCHOST", "svchost"},
        {"svchost.exe", "svchost", "svchost"},
        {"svchost#1", "svchost#1", nullptr},
        {"svchost2", "svchost2", "svchost2"},
        {"svc", "svc", nullptr},
        {"", "", nullptr},
        {".hidden", "", nullptr},
    };
    // Held for the whole loop because FindCheck returns a pointer into the list, which must not
    // change while the result is read.
    const auto lock = list.Lock();
    for (const Case& c : cases) {
        std::string name = c.instance;
        const CPerfCheck* found = list.FindCheck(name);
        EXPECT_EQ(name, c.cut) << "the caller's text is cut at its first dot";
        if (c.check == nullptr) {
            EXPECT_EQ(found, nullptr) << c.instance;
        } else {
            ASSERT_NE(found, nullptr) << c.instance;
            EXPECT_EQ(found->m_name, c.check);
        }
    }
}

TEST_F(PerfCheckListTest, DepartureNamesItsCheckForTheFold) {
    PerfWatchSources sources;
    sources.ruleBase = {"C:\\Apps\\worker.exe"};
    list.SyncCheckList(sources);
    {
        const auto lock = list.Lock();
        test::endTraining(*list.Checks()[0]);
    }
    uint32_t cpu = 0;
    uint32_t stamp = 1;
    std::string text;
    const CPerfCheck* departed = nullptr;
    bool reported = false;
    for (int i = 0; i < 5; ++i) {
        // Rebuilt for each sample, since the call may shorten the text it is given.
        std::string instance = "worker";
        reported = list.UpdateSample(instance, 42, cpu, stamp, 30, text, &departed);
        // The processor counter grows half as fast as the time stamp. The first sample has nothing
        // before it to compare with, so five samples give four intervals, and only the last answer
        // is checked.
        cpu += test::kPassTicks / 2;
        stamp += test::kPassTicks;
    }
    ASSERT_TRUE(reported);
    ASSERT_NE(departed, nullptr);
    EXPECT_EQ(departed->m_name, "worker");

    // An instance that no check watches is left alone.
    std::string other = "svchost#1";
    EXPECT_FALSE(list.UpdateSample(other, 43, 0, 1, 3, text));

    // A fold needs both the check and a ring for that process. Process 42 was sampled and has one;
    // 43 was only ever offered under a name without a check.
    EXPECT_TRUE(list.FoldIntoBaseline(departed, 42));
    EXPECT_FALSE(list.FoldIntoBaseline(departed, 43)) << "no ring for that process";
    {
        const auto lock = list.Lock();
        EXPECT_EQ(list.Checks()[0]->m_windowCount[0], 60u);
    }

    // Stale rings go at the end of a pass in which their process did not appear.
    list.DropStaleRings();
    list.DropStaleRings();
    EXPECT_FALSE(list.FoldIntoBaseline(departed, 42));

    // After the list is read again the old check is gone: the fold finds nothing to change.
    list.LoadBaselines({});
    EXPECT_FALSE(list.FoldIntoBaseline(departed, 42));
}

// Unlike a sync, a reset drops every check first. "Gone" disappears, the order follows the new
// sources, and "Browser" returns with its count back at 0 although it was known before. The new
// list is saved as well.
TEST_F(PerfCheckListTest, ResetForgetsWhatWasLearnedAndStartsEveryCheckAnew) {
    PerfWatchSources sources;
    sources.ruleBase = {"C:\\Apps\\Browser.exe", "C:\\Apps\\Gone.exe"};
    list.SyncCheckList(sources);
    {
        const auto lock = list.Lock();
        list.Checks()[0]->m_windowCount[0] = 9;
    }
    sources.ruleBase = {"C:\\Apps\\Editor.exe", "C:\\Apps\\Browser.exe"};

    EXPECT_TRUE(list.ResetCheckList(sources));

    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Editor", "Browser"}));
    {
        const auto lock = list.Lock();
        EXPECT_EQ(list.Checks()[1]->m_windowCount[0], 0u);
    }
    const auto stored = readWholeFile(list.FilePath());
    ASSERT_TRUE(stored);
    EXPECT_EQ(decodePerfBaselines(*stored, machine.settings, perfTimeLimit()).checks.size(), 2u);
}

// The sampling thread keeps feeding samples while the user-interface thread appends checks: the
// list must never move under the lookup (run under the sanitizers, a missing lock shows here).
TEST_F(PerfCheckListTest, SamplingWhileTheListGrows) {
    constexpr int kNames = 200;
    // Saves go to a folder that does not exist, so that each append costs no disk flush.
    CPerfCheckList list(machine.settings, dir.file("absent/perfbsec.dat"));
    std::atomic<bool> done{false};
    // The thread captures locals by reference, so it has to be joined before they go out of scope.
    std::thread sampler([&] {
        std::string text;
        uint32_t stamp = 1;
        while (!done.load()) {
            for (int i = 0; i < kNames; ++i) {
                // Most names are looked up before they have been appended, so the sampler meets
                // both misses and hits while the list grows.
                std::string instance = "grow" + std::to_string(i);
                list.UpdateSample(instance, 1000 + i, stamp, stamp, 2, text);
            }
            // Ends a pass after all names were offered, so that dropping rings also runs against
            // the growing list.
            list.DropStaleRings();
            stamp += test::kPassTicks;
        }
    });
    for (int i = 0; i < kNames; ++i) {
        PerfWatchSources sources;
        // Each sync names a single program; the earlier ones stay because a sync only appends, and
        // this adds up to 200.
        sources.ruleBase = {"C:\\Apps\\grow" + std::to_string(i) + ".exe"};
        list.SyncCheckList(sources);
    }
    // Must be set before the join, or the sampler would never leave its loop.
    done = true;
    sampler.join();
    // Every name is present although no save succeeded, so a failed save does not undo an append.
    EXPECT_EQ(namesOf(list).size(), static_cast<size_t>(kNames));
}

} // namespace
} // namespace hv
