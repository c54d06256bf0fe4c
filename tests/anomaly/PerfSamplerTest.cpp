// The sampling pass over the host's process table and the thread that repeats it.

#include "anomaly/PerfSampler.h"

#include "PerfFixtures.h"
#include "PerfSamplerFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

constexpr char kWorker[] = "C:\\Apps\\worker.exe";

class PerfSamplerTest : public ::testing::Test {
protected:
    PerfSamplerTest()
        : list(machine.settings, dir.file("perfbsec.dat")),
          sampler(host, list, posted.poster(),
                  [this](const PerfPassResult& found) { results.push_back(found); }) {
        PerfWatchSources sources;
        sources.ruleBase = {kWorker};
        list.SyncCheckList(sources);
        // Every pass is one sampling period after the last.
        sampler.m_timeStamp = [this] { return stamp += test::kPassTicks; };
    }

    // One pass; what reached the user-interface thread from it.
    std::optional<PerfPassResult> pass() {
        results.clear();
        EXPECT_TRUE(sampler.RunPass());
        posted.runAll();
        if (results.empty())
            return std::nullopt;
        return results.back();
    }

    // The process uses `percent` of one processor from now on until the next pass.
    static void burn(HostProcess& process, double percent) {
        process.cpuTime100ns += static_cast<uint64_t>(percent / 100.0 * test::kPassTicks);
    }

    size_t ringsOfWorker() {
        const auto lock = list.Lock();
        return list.Checks()[0]->Rings().size();
    }

    test::TempDir dir;
    test::PerfMachine machine;
    CPerfCheckList list;
    test::FakeProcessHost host;
    test::PostedWork posted;
    std::vector<PerfPassResult> results;
    CPerfSampler sampler;
    uint64_t stamp = 0;
};

TEST_F(PerfSamplerTest, PassHandsProcessesAboveTheSystemPidsToTheInterfaceThread) {
    host.setTable({{0, 0, "", 0, 1},
                   {4, 0, "System", 0, 90},
                   {3, 0, "C:\\Windows\\system32\\smss.exe", 0, 2},
                   {120, 4, kWorker, 0, 3},
                   {121, 4, "", 0, 1}});
    ASSERT_TRUE(sampler.RunPass());
    EXPECT_TRUE(results.empty()) << "the findings are handled on the interface thread, not the sampling one";
    ASSERT_EQ(posted.runAll(), 1u);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].processes.size(), 1u);
    EXPECT_EQ(results[0].processes[0].pid, 120u);
    EXPECT_EQ(results[0].processes[0].path, kWorker);
    EXPECT_TRUE(results[0].departures.empty());
}

TEST_F(PerfSamplerTest, HostWithoutAnAnswerOrWithoutProcessesFailsThePass) {
    host.setTable({{120, 4, kWorker, 0, 3}});
    host.queueFailures({true});
    EXPECT_FALSE(sampler.RunPass()) << "host could not be asked";
    host.setTable({});
    EXPECT_FALSE(sampler.RunPass()) << "no process at all";
    EXPECT_EQ(posted.runAll(), 0u);
    EXPECT_EQ(ringsOfWorker(), 0u);
}

// After training, every process of a watched program that burns the processor is reported with its
// own PID once its one-minute window is full; a process of another program is not.
TEST_F(PerfSamplerTest, BurstAfterTrainingIsReportedForEachProcessOfTheProgram) {
    {
        const auto lock = list.Lock();
        test::endTraining(*list.Checks()[0]);
    }
    std::vector<HostProcess> table = {{120, 4, kWorker, 0, 3},
                                      {121, 4, "C:\\Other\\WORKER.EXE", 0, 3},
                                      {122, 4, "C:\\Apps\\worker2.exe", 0, 3}};
    std::optional<PerfPassResult> found;
    for (int i = 0; i < 5; ++i) {
        host.setTable(table);
        found = pass();
        ASSERT_TRUE(found);
        if (i < 4) {
            EXPECT_TRUE(found->departures.empty()) << "pass " << i;
        }
        for (HostProcess& process : table)
            burn(process, 50);
    }
    ASSERT_EQ(found->departures.size(), 2u);
    EXPECT_EQ(found->departures[0].pid, 120u);
    EXPECT_EQ(found->departures[0].path, kWorker);
    EXPECT_EQ(found->departures[1].pid, 121u);
    for (const PerfDeparture& departure : found->departures) {
        ASSERT_NE(departure.check, nullptr);
        EXPECT_EQ(departure.check->m_name, "worker");
        EXPECT_FALSE(departure.text.empty());
    }
}

// The processor counter is 64 bits on the host and 32 in a sample: a counter that passes 2^32 between
// two passes is still the small step it was.
TEST_F(PerfSamplerTest, ProcessorCounterPassingTheLow32BitsIsAStep) {
    {
        const auto lock = list.Lock();
        test::endTraining(*list.Checks()[0]);
        test::unreachableBaseline(*list.Checks()[0]);
    }
    HostProcess worker{120, 4, kWorker, (1ULL << 32) - 1000, 3};
    for (int i = 0; i < 6; ++i) {
        host.setTable({worker});
        const auto found = pass();
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->departures.empty()) << "pass " << i;
        burn(worker, 10);
    }
}

// A host whose clock runs ten times faster than the controller's (a simulated machine at speed 10)
// counts the CPU time in its own time: the percentage is the CPU time over the host's time. A host
// that gives no time is measured by the controller's clock.
TEST_F(PerfSamplerTest, ProcessorUseIsMeasuredAgainstTheClockTheHostGivesWithIt) {
    constexpr uint64_t kHostPass = 10ULL * test::kPassTicks;
    HostProcess timed{120, 4, kWorker, 0, 3, 1'000};
    HostProcess untimed{121, 4, kWorker, 0, 3};
    for (int i = 0; i < 3; ++i) {
        host.setTable({timed, untimed});
        pass();
        timed.sampleTime100ns += kHostPass;
        timed.cpuTime100ns += kHostPass * 2 / 5;
        burn(untimed, 40);
    }
    const auto lock = list.Lock();
    const CMapPIDPerfInfo& rings = list.Checks()[0]->Rings();
    for (uint32_t pid : {120u, 121u}) {
        SCOPED_TRACE(pid);
        ASSERT_TRUE(rings.count(pid));
        EXPECT_EQ(rings.at(pid).m_position, 2u);
        EXPECT_DOUBLE_EQ(rings.at(pid).m_samples[0], 40.0);
        EXPECT_DOUBLE_EQ(rings.at(pid).m_samples[1], 40.0);
    }
}

TEST_F(PerfSamplerTest, RingOfAProcessThatEndedIsDroppedAfterThePass) {
    host.setTable({{120, 4, kWorker, 0, 3}, {121, 4, kWorker, 0, 3}});
    pass();
    EXPECT_EQ(ringsOfWorker(), 2u);
    host.setTable({{121, 4, kWorker, 0, 3}});
    pass();
    EXPECT_EQ(ringsOfWorker(), 1u);
}

class PerfSamplerThreadTest : public PerfSamplerTest {
protected:
    PerfSamplerThreadTest() { host.setTable({{120, 4, kWorker, 0, 3}}); }
};

TEST_F(PerfSamplerThreadTest, SamplesAgainAfterThePassPeriod) {
    sampler.m_timing = {std::chrono::milliseconds(1), std::chrono::hours(1)};
    sampler.Start();
    sampler.Start(); // already running: no second thread
    EXPECT_TRUE(posted.waitForPosts(3));
    sampler.Stop();
}

TEST_F(PerfSamplerThreadTest, RetriesAfterTheRestartPeriodWhenTheHostFails) {
    host.queueFailures({true, false, true});
    sampler.m_timing = {std::chrono::hours(1), std::chrono::milliseconds(1)};
    sampler.Start();
    // Failure, pass, then the hour-long wait: only the restart period can have brought the second
    // question, and the third must wait for the pass period.
    EXPECT_TRUE(host.waitForAnswers(1));
    EXPECT_TRUE(posted.waitForPosts(1));
    sampler.Stop();
    EXPECT_EQ(host.asked(), 2u);
}

TEST_F(PerfSamplerThreadTest, StopWakesTheThreadFromItsWaitAndItCanStartAgain) {
    sampler.m_timing = {std::chrono::hours(1), std::chrono::hours(1)};
    sampler.Start();
    EXPECT_TRUE(host.waitForAnswers(1));
    sampler.Stop(); // would take an hour if the wait were not woken
    EXPECT_EQ(host.asked(), 1u);
    sampler.Start();
    EXPECT_TRUE(host.waitForAnswers(2));
    sampler.Stop();
}

} // namespace
} // namespace hv
