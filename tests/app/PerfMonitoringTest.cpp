// Performance monitoring as the controller runs it: the baseline file loaded or rebuilt, the sampling
// thread's passes handled on the event loop (blocked programs ended, new ones learned during training,
// the system's own PIDs left alone), one alert per departure and the fold when it is accepted.

#include "app/PerfMonitoring.h"

#include "anomaly/PerfArchive.h"
#include "anomaly/PerfSamplerFixtures.h"
#include "inspection/InspectionMachine.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace hv {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kNow = 1'700'000'000;
// One sampling pass apart, in the 100 ns units of the raw time stamp.
constexpr uint32_t kPassTicks = 150'000'000;
constexpr char kBurner[] = "C:\\Apps\\burner.exe";
constexpr uint32_t kBurnerPid = 500;

// Sets an environment variable for the test's lifetime and restores what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(PerfPeriods, OnlyWholeMillisecondsWithinADayAreTaken) {
    struct Case {
        const char* text;
        std::optional<int64_t> ms;
    };
    const Case cases[] = {
        {"250", 250},
        {"1", 1},
        {"86400000", 86400000},
        {"86400001", std::nullopt},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"12x", std::nullopt},
        {" 12", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto period = parsePerfPeriod(c.text);
        ASSERT_EQ(period.has_value(), c.ms.has_value()) << (c.text ? c.text : "(null)");
        if (c.ms) {
            EXPECT_EQ(period->count(), *c.ms) << c.text;
        }
    }
}

TEST(PerfPeriods, EnvironmentReplacesEachPeriodItSets) {
    {
        ScopedEnv pass(kPerfPassEnv, "40");
        ScopedEnv restart(kPerfRestartEnv, "nonsense");
        const PerfSamplerTiming timing = perfTimingFromEnvironment();
        EXPECT_EQ(timing.pass, 40ms);
        EXPECT_EQ(timing.restart, 30000ms) << "a value that is not a period keeps the default";
    }
    ScopedEnv pass(kPerfPassEnv, nullptr);
    ScopedEnv restart(kPerfRestartEnv, "75");
    const PerfSamplerTiming timing = perfTimingFromEnvironment();
    EXPECT_EQ(timing.pass, 15000ms);
    EXPECT_EQ(timing.restart, 75ms);
}

class PerfMonitoringTest : public test::InspectionMachine {
protected:
    PerfMonitoringTest() : loop(makePollEventLoop()) {
        PermissionSources sources;
        sources.iniPath = m_files.file("absent-dhv.ini");
        sources.ownPath = "C:\\Norvelle\\HV6.exe";
        table = std::make_unique<CPermissionTable>(*m_reg, m_device, sources);
        block = table->CreatePermissionBlock();
        block->clearExec();
        block->clearMonitor();
        block->setDetectUnknown(1);

        hooks.endProcess = [this](uint32_t pid) {
            ended.push_back(pid);
            return true;
        };
        hooks.inProcessTraining = [this] { return training; };
        hooks.alertOpen = [this] { return alertOpen; };
        hooks.showAlert = [this](const PerfAlertFields& fields) {
            shown.push_back(fields);
            alertOpen = true;
        };
    }

    PerfMonitoringConfig config() const {
        PerfMonitoringConfig c;
        c.baselinePath = m_files.file("perfbsec.dat");
        c.timing = {5ms, 5ms};
        c.saveInterval = 0ms;
        c.clock = [] { return kNow; };
        return c;
    }

    std::unique_ptr<PerfMonitoring> make(PerfMonitoringConfig c) {
        PerfMonitoringSources sources{&apps, &parents, table.get()};
        auto made = std::make_unique<PerfMonitoring>(*loop, host, sources, hooks, std::move(c));
        made->Sampler().m_timeStamp = [this] { return stamp += kPassTicks; };
        return made;
    }
    std::unique_ptr<PerfMonitoring> make() { return make(config()); }

    // Runs the loop until something quits it; false when the bound ran out first.
    bool runUntilQuit(std::chrono::milliseconds bound = 30s) {
        const int timer = loop->addTimer(bound, [this] { loop->quit(1); });
        const int code = loop->run();
        loop->cancelTimer(timer);
        return code == 0;
    }

    // Runs what has been posted so far.
    void drain() {
        loop->post([this] { loop->quit(0); });
        loop->run();
    }

    // A baseline file with one check for the burner, trained long ago on a quiet 1-minute window; its
    // longer windows never depart.
    void writeTrainedBaseline() {
        PerfSettings settings;
        std::vector<std::unique_ptr<CPerfCheck>> checks;
        auto check = std::make_unique<CPerfCheck>("burner", settings);
        check->m_trainingStart = kNow - 365 * kSecondsPerDay;
        for (uint32_t window = 0; window < kPerfUsedWindows; ++window) {
            check->m_windowCount[window] = 100;
            const bool quiet = window == 0;
            check->m_normal[window] = {quiet ? 2.0 : 1e12, 4.0};
            check->m_peak[window] = {quiet ? 5.0 : 1e12, 4.0};
        }
        checks.push_back(std::move(check));
        const std::vector<uint8_t> bytes = encodePerfBaselines(checks);
        std::ofstream(config().baselinePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // One pass in which the burner used `percent` of a processor, driven on the test's thread.
    void burnerPass(double percent) {
        burnerCpu += uint64_t(percent / 100.0 * kPassTicks);
        host.setTable({{kBurnerPid, 1, kBurner, burnerCpu, 4}});
        ASSERT_TRUE(monitoring->Sampler().RunPass());
        drain();
    }

    std::vector<std::string> checkNames() {
        std::vector<std::string> names;
        const auto lock = monitoring->CheckList().Lock();
        for (const auto& check : monitoring->CheckList().Checks())
            names.push_back(check->m_name);
        return names;
    }

    std::unique_ptr<EventLoop> loop;
    test::FakeProcessHost host;
    CHVApps apps;
    ParentDecisions parents;
    std::unique_ptr<CPermissionTable> table;
    PermissionBlock* block = nullptr;
    PerfMonitoringHooks hooks;
    std::unique_ptr<PerfMonitoring> monitoring;

    uint64_t stamp = 1'000'000;
    uint64_t burnerCpu = 0;
    bool training = false;
    bool alertOpen = false;
    std::vector<uint32_t> ended;
    std::vector<PerfAlertFields> shown;
};

TEST_F(PerfMonitoringTest, MissingBaselineIsRebuiltFromTheWatchedApplicationsAndGrowsOnRebuild) {
    CHVApp editor;
    editor.m_path = "C:\\Apps\\editor.exe";
    apps.AddAppCopy(editor);
    parents["C:\\Apps\\launcher.exe"] = 1;
    parents["C:\\Apps\\refused.exe"] = 0;
    monitoring = make();
    monitoring->Load();
    EXPECT_EQ(checkNames(), (std::vector<std::string>{"editor", "launcher"}));
    EXPECT_TRUE(std::filesystem::exists(config().baselinePath)) << "the rebuilt list is written at once";

    // A remembered grant made another application watched.
    CHVApp mailer;
    mailer.m_path = "C:\\Apps\\mailer.exe";
    apps.AddAppCopy(mailer);
    monitoring->RebuildCheckList();
    EXPECT_EQ(checkNames(), (std::vector<std::string>{"editor", "launcher", "mailer"}));

    // The next start reads the file as it was left, without rebuilding from the sources.
    apps.ClearApps();
    parents.clear();
    monitoring = make();
    monitoring->Load();
    EXPECT_EQ(checkNames(), (std::vector<std::string>{"editor", "launcher", "mailer"}));
}

TEST_F(PerfMonitoringTest, SamplingThreadEndsBlockedProgramsAndLearnsNewOnesButNeverTheSystemPids) {
    ASSERT_TRUE(table->SetExecFlag("C:\\Apps\\blocked.exe", kExecBlocked));
    training = true;
    host.setTable({
        {3, 0, "C:\\Apps\\blocked.exe", 0, 1},
        {4, 0, "C:\\Apps\\system-new.exe", 0, 1},
        {600, 1, "C:\\Apps\\blocked.exe", 0, 1},
        {601, 1, "C:\\Apps\\newcomer.exe", 0, 1},
    });
    hooks.endProcess = [this](uint32_t pid) {
        ended.push_back(pid);
        loop->quit(0);
        return true;
    };
    monitoring = make();
    monitoring->Load();
    monitoring->Start();
    ASSERT_TRUE(runUntilQuit()) << "no pass ended the blocked process";
    monitoring->Stop();

    EXPECT_EQ(ended, std::vector<uint32_t>{600});
    EXPECT_FALSE(table->FindExecEntry("C:\\Apps\\system-new.exe"));
    // The learned program was saved: a table loaded from the store holds it as allowed.
    PermissionSources sources;
    sources.iniPath = m_files.file("absent-dhv.ini");
    CPermissionTable reloaded(*m_reg, m_device, sources);
    ASSERT_NE(reloaded.CreatePermissionBlock(), nullptr);
    const auto entry = reloaded.FindExecEntry("C:\\Apps\\newcomer.exe");
    ASSERT_TRUE(entry);
    EXPECT_EQ(reloaded.Block()->execFlag(*entry), kExecAllowed);
}

TEST_F(PerfMonitoringTest, BurstAfterTrainingRaisesOneAlertAndAcceptingItQuietsTheCheck) {
    writeTrainedBaseline();
    monitoring = make();
    monitoring->Load();
    ASSERT_EQ(checkNames(), std::vector<std::string>{"burner"});

    // The first pass only records the counters; the fifth fills the 1-minute window.
    for (int i = 0; i < 4; ++i)
        burnerPass(90);
    EXPECT_TRUE(shown.empty());
    burnerPass(90);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "burner.exe (PID 500)");
    EXPECT_EQ(shown[0].pid, kBurnerPid);
    EXPECT_NE(shown[0].message.find("CPU"), std::string::npos) << shown[0].message;
    {
        const auto lock = monitoring->CheckList().Lock();
        EXPECT_EQ(shown[0].check, monitoring->CheckList().Checks().front().get());
    }

    // While the alert is open further departures are dropped, not queued.
    burnerPass(90);
    burnerPass(90);
    EXPECT_EQ(shown.size(), 1u);

    // Accepted: the burst becomes part of the baseline and raises nothing more.
    alertOpen = false;
    EXPECT_TRUE(monitoring->FoldIntoBaseline(shown[0].check, shown[0].pid));
    burnerPass(90);
    burnerPass(90);
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(PerfMonitoringTest, DetectorSwitchedOffRaisesNothing) {
    writeTrainedBaseline();
    monitoring = make();
    monitoring->Load();
    ManagerSettings settings;
    settings.m_perfDetection = 0;
    monitoring->ApplySettings(settings);
    for (int i = 0; i < 8; ++i)
        burnerPass(90);
    EXPECT_TRUE(shown.empty());
}

TEST_F(PerfMonitoringTest, PassReachingTheLoopAfterTheMonitoringIsGoneIsDropped) {
    writeTrainedBaseline();
    host.setTable({{600, 1, "C:\\Apps\\blocked.exe", 0, 1}});
    ASSERT_TRUE(table->SetExecFlag("C:\\Apps\\blocked.exe", kExecBlocked));
    monitoring = make();
    monitoring->Load();
    ASSERT_TRUE(monitoring->Sampler().RunPass()); // posted, not yet run
    monitoring.reset();
    drain();
    EXPECT_TRUE(ended.empty());
}

TEST_F(PerfMonitoringTest, BaselinesAreSavedPeriodicallyWhileRunning) {
    PerfMonitoringConfig c = config();
    c.saveInterval = 10ms;
    monitoring = make(c);
    monitoring->Load();
    std::filesystem::remove(c.baselinePath);
    monitoring->Start();
    const int watch = loop->addTimer(2ms, [&] {
        if (std::filesystem::exists(c.baselinePath))
            loop->quit(0);
    });
    EXPECT_TRUE(runUntilQuit());
    loop->cancelTimer(watch);
    monitoring->Stop();
    EXPECT_FALSE(monitoring->Running());
}

} // namespace
} // namespace hv
