// The sampling thread against the simulated host served on its sockets: the processor use it measures
// is the same whatever speed the host's clock runs at.

#include "PerfFixtures.h"
#include "PerfSamplerFixtures.h"
#include "anomaly/PerfSampler.h"
#include "driver/SimHostServices.h"
#include "filterdriver/DeviceServer.h"
#include "platform/Environment.h"
#include "sim/SimHost.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <thread>

namespace hv {
namespace {

constexpr uint32_t kBurnerPid = 600;
constexpr double kBurnerLoad = 40.0;
constexpr size_t kPasses = 5;

// The processor percentages the sampler stored for the burner while the host ran at `speed`.
std::vector<double> sampledPercentages(double speed) {
    test::ScopedXdg xdg;
    test::TempDir dir;
    sim::SimHost host(
        sim::parseScenario("process 600 4 \"C:\\Apps\\burner.exe\" threads=3\n", "burner.scn").scenario);
    EXPECT_EQ(host.inject("load 600 cpu=" + std::to_string(kBurnerLoad), 0.0), "");
    sim::DeviceServer server(host, speed);
    EXPECT_EQ(server.start(runtimeDirectory()), "");
    std::thread serving([&] { server.run(); });

    test::PerfMachine machine;
    CPerfCheckList checks(machine.settings, dir.file("perfbsec.dat"));
    PerfWatchSources sources;
    sources.ruleBase = {"C:\\Apps\\burner.exe"};
    checks.SyncCheckList(sources);
    SimHostServices services;
    test::PostedWork posted;
    CPerfSampler sampler(services, checks, posted.poster(), [](const PerfPassResult&) {});
    sampler.m_timing = {std::chrono::milliseconds(100), std::chrono::milliseconds(100)};
    sampler.Start();
    // Each pass that reached the host posts the process it found.
    EXPECT_TRUE(posted.waitForPosts(kPasses));
    sampler.Stop();
    server.stop();
    serving.join();

    std::vector<double> percentages;
    const auto lock = checks.Lock();
    const CMapPIDPerfInfo& rings = checks.Checks()[0]->Rings();
    if (const auto ring = rings.find(kBurnerPid); ring != rings.end())
        percentages.assign(ring->second.m_samples.begin(),
                           ring->second.m_samples.begin() + ring->second.m_position);
    return percentages;
}

TEST(PerfSimHost, ProcessorUseIsTheSameAtEverySpeedOfTheHost) {
    for (double speed : {1.0, 10.0}) {
        SCOPED_TRACE(speed);
        const std::vector<double> percentages = sampledPercentages(speed);
        ASSERT_GE(percentages.size(), kPasses - 1) << "the first pass of a process only records its counters";
        for (double percent : percentages)
            EXPECT_NEAR(percent, kBurnerLoad, 1.0);
    }
}

} // namespace
} // namespace hv
