// Performance monitoring in the running controller, against the simulated host: execution control
// over the processes a pass finds, and the performance alert for a processor burst after training,
// both for ".exe" programs and for the native programs of this host, which have no extension.
// The sampling periods are shortened through the environment so that passes come every 50 ms.

#include "anomaly/PerfArchive.h"
#include "app/PerfMonitoring.h"
#include "sim/ControllerFixture.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

namespace hv {
namespace {

using test::ChildProcess;
using test::runProgram;

const std::string& kControllerBin = test::kControllerProgram;
const std::string& kRegBin = test::kRegProgram;
const std::string& kSettingsKey = test::kGeneralSettingsKey;
const std::string kExecKey = "HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0\\Perm2Exec";
const std::string kMonitorKey = "HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0\\ProcessMonitor";

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// Baselines trained a year ago on quiet programs: the 1-minute processor window peaks at 5 % and the
// longer windows never depart.
void writeQuietBaselines(const std::string& folder, const std::vector<std::string>& names) {
    PerfSettings settings;
    std::vector<std::unique_ptr<CPerfCheck>> checks;
    for (const std::string& name : names) {
        auto check = std::make_unique<CPerfCheck>(name, settings);
        check->m_trainingStart = systemTime() - 365 * kSecondsPerDay;
        for (uint32_t window = 0; window < kPerfUsedWindows; ++window) {
            const bool quiet = window == 0;
            check->m_windowCount[window] = 100;
            check->m_normal[window] = {quiet ? 2.0 : 1e12, 4.0};
            check->m_peak[window] = {quiet ? 5.0 : 1e12, 4.0};
        }
        checks.push_back(std::move(check));
    }
    const std::vector<uint8_t> bytes = encodePerfBaselines(checks);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + kPerfBaselineFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The names of the checks in the baseline file, in file order.
std::vector<std::string> storedCheckNames(const std::string& folder) {
    std::ifstream in(folder + "/" + kPerfBaselineFile, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    PerfSettings settings;
    std::vector<std::string> names;
    for (const auto& check : decodePerfBaselines(bytes, settings, perfTimeLimit()).checks)
        names.push_back(check->m_name);
    return names;
}

class PerfEndToEnd : public test::ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        saveEnv(kPerfPassEnv, m_pass);
        saveEnv(kPerfRestartEnv, m_restart);
        setenv(kPerfPassEnv, "50", 1);
        setenv(kPerfRestartEnv, "50", 1);
    }

    void TearDown() override {
        m_controller.reset();
        ControllerFixture::TearDown();
        restoreEnv(kPerfPassEnv, m_pass);
        restoreEnv(kPerfRestartEnv, m_restart);
    }

    static void saveEnv(const char* name, std::optional<std::string>& saved) {
        if (const char* value = std::getenv(name))
            saved = value;
    }
    static void restoreEnv(const char* name, const std::optional<std::string>& saved) {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }

    void reg(const std::vector<std::string>& args) {
        const auto result = runProgram(kRegBin, args);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    void startController() {
        m_controller = std::make_unique<ChildProcess>(kControllerBin, std::vector<std::string>{"--headless"});
        ASSERT_TRUE(m_controller->waitForOutput("started:", std::chrono::seconds(60)))
            << m_controller->output();
    }

    std::string stopController() {
        m_controller->signal(SIGTERM);
        EXPECT_EQ(m_controller->waitExit(std::chrono::seconds(60)), 0) << m_controller->output();
        return m_controller->output();
    }

    static std::optional<bool> running(const nlohmann::json& state, uint32_t pid) {
        for (const auto& process : state["processes"]) {
            if (process["pid"] == pid)
                return process["running"].get<bool>();
        }
        return std::nullopt;
    }

    std::string dataFolder() const { return m_xdg.dataHome() + "/Norvelle/Halvane"; }

    std::unique_ptr<ChildProcess> m_controller;
    std::optional<std::string> m_pass, m_restart;
};

// The programs are ".exe" programs, or native programs without an extension, which the execution list
// holds as "...\blocked.exe" all the same.
class PerfExecutionEndToEnd : public PerfEndToEnd, public ::testing::WithParamInterface<std::string> {};

INSTANTIATE_TEST_SUITE_P(Programs, PerfExecutionEndToEnd, ::testing::Values(".exe", ""),
                         [](const auto& info) { return info.param.empty() ? "Native" : "Exe"; });

TEST_P(PerfExecutionEndToEnd, BlockedProgramIsEndedAndNewOneLearnedOnceButSystemPidsAreLeftAlone) {
    const std::string ext = GetParam();
    reg({"set", kSettingsKey, "DetectUnknown", "REG_DWORD", "1"});
    reg({"set", kExecKey, "c:\\apps\\blocked.exe", "REG_DWORD", "0"});
    // The burner's alert comes several passes after the first: by then every pass before it has been
    // handled, and a program learned again would show.
    writeQuietBaselines(dataFolder(), {"burner"});
    std::string scenario = R"(
process 2 0 "C:\Apps\blocked.EXT"
process 3 0 "C:\Apps\system-new.EXT"
process 4 0 "System"
process 600 1 "C:\Apps\blocked.EXT"
process 601 1 "C:\Apps\newcomer.EXT"
process 500 1 "C:\Apps\burner.exe" threads=4
file "C:\Apps\blocked.EXT"
file "C:\Apps\newcomer.EXT"
file "C:\Apps\system-new.EXT"
file "C:\Apps\burner.exe"
at 0 load 500 cpu=90
)";
    for (size_t at = scenario.find(".EXT"); at != std::string::npos; at = scenario.find(".EXT", at))
        scenario.replace(at, 4, ext);
    startSim(scenario);
    // A first run: the process training period has just begun. The files exist, so the start-up pass
    // over the execution list keeps the blocked entry.
    startController();
    ASSERT_TRUE(m_controller->waitForOutput("alert: performance", std::chrono::seconds(60)))
        << m_controller->output();
    const std::string out = m_controller->output();
    EXPECT_EQ(occurrences(out, "execution control: learned"), 1u) << out;
    EXPECT_EQ(occurrences(out, "execution control: ended 1 "), 1u) << out;

    const nlohmann::json state = dump();
    EXPECT_EQ(running(state, 600), false) << "the blocked program was ended";
    EXPECT_EQ(running(state, 601), true);
    EXPECT_EQ(running(state, 2), true) << "PIDs up to 4 are never ended";
    ASSERT_TRUE(state["permission_block"].is_object()) << state.dump();
    std::map<std::string, int> listed;
    for (const auto& entry : state["permission_block"]["perm2exec"])
        listed[entry["path"].get<std::string>()] = entry["flag"].get<int>();
    EXPECT_EQ(listed["c:\\apps\\newcomer.exe"], 1) << state["permission_block"].dump();
    EXPECT_FALSE(listed.count("c:\\apps\\newcomer")) << "the entry takes the \".exe\" form";
    EXPECT_FALSE(listed.count("c:\\apps\\system-new.exe")) << "PIDs up to 4 are never learned";

    // Learned and saved at once, not only at exit.
    const auto stored = runProgram(kRegBin, {"query", kExecKey});
    EXPECT_NE(stored.output.find("newcomer.exe"), std::string::npos) << stored.output;
    stopController();
}

TEST_F(PerfEndToEnd, ProcessorBurstAfterTrainingRaisesExactlyOneAlert) {
    writeQuietBaselines(dataFolder(), {"burner"});
    // The burner works flat out for 3 seconds, some 60 passes, and then ends.
    startSim(R"(
process 4 0 "System"
process 500 1 "C:\Apps\burner.exe" threads=4
at 0 load 500 cpu=90
at 3 exit 500
)");
    startController();
    ASSERT_TRUE(m_controller->waitForOutput("alert: performance", std::chrono::seconds(60)))
        << m_controller->output();
    // Once the burner is gone no pass can find it again: every alert it raised is in the output.
    for (int i = 0; i < 2000 && running(dump(), 500) != false; ++i) {
    }
    ASSERT_EQ(running(dump(), 500), false);
    const std::string out = stopController();
    EXPECT_EQ(occurrences(out, "alert: performance"), 1u) << out;
    EXPECT_NE(out.find("burner.exe"), std::string::npos) << out;
}

// A native program without an extension gets its check as an ".exe" program does: the first start
// makes both checks from the permission list, and once they are trained a burst of either raises its
// alert.
TEST_F(PerfEndToEnd, NativeProgramIsWatchedBesideAnExeProgram) {
    // Both programs are trusted with every operation (category 18), which asks for watching.
    const std::string trusted = std::string(36, 'f') + "01" + "ff";
    reg({"set", kMonitorKey, "c:\\apps\\tool", "REG_BINARY", trusted});
    reg({"set", kMonitorKey, "c:\\apps\\burner.exe", "REG_BINARY", trusted});
    startSim(R"(
process 4 0 "System"
process 700 1 "C:\Apps\tool" threads=4
process 500 1 "C:\Apps\burner.exe" threads=4
file "C:\Apps\tool"
file "C:\Apps\burner.exe"
)");
    startController();
    stopController();
    std::vector<std::string> names = storedCheckNames(dataFolder());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{"burner", "tool"}));

    // A year later both are trained on quiet use; then both work flat out.
    writeQuietBaselines(dataFolder(), names);
    startController();
    for (const char* event : {"load 700 cpu=90", "load 500 cpu=90"})
        ASSERT_EQ(runProgram(test::kSimProgram, {"inject", event}).exitCode, 0);
    for (const char* alert :
         {"performance alert: C:\\Apps\\tool (PID 700)", "performance alert: C:\\Apps\\burner.exe (PID 500)"})
        EXPECT_TRUE(m_controller->waitForOutput(alert, std::chrono::seconds(60))) << m_controller->output();
    stopController();
}

} // namespace
} // namespace hv
