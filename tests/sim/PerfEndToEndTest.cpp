// Performance monitoring in the running controller, against the simulated host: execution control
// over the processes a pass finds, and the performance alert for a processor burst after training.
// The sampling periods are shortened through the environment so that passes come every 50 ms.

#include "anomaly/PerfArchive.h"
#include "app/PerfMonitoring.h"
#include "sim/ControllerFixture.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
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

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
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

TEST_F(PerfEndToEnd, BlockedProgramIsEndedAndNewOneLearnedWithinOnePassButSystemPidsAreLeftAlone) {
    reg({"set", kSettingsKey, "DetectUnknown", "REG_DWORD", "1"});
    reg({"set", kExecKey, "c:\\apps\\blocked.exe", "REG_DWORD", "0"});
    startSim(R"(
process 2 0 "C:\Apps\blocked.exe"
process 3 0 "C:\Apps\system-new.exe"
process 4 0 "System"
process 600 1 "C:\Apps\blocked.exe"
process 601 1 "C:\Apps\newcomer.exe"
file "C:\Apps\blocked.exe"
file "C:\Apps\newcomer.exe"
file "C:\Apps\system-new.exe"
)");
    // A first run: the process training period has just begun. The files exist, so the start-up pass
    // over the execution list keeps the blocked entry.
    startController();
    ASSERT_TRUE(m_controller->waitForOutput("execution control: learned", std::chrono::seconds(60)))
        << m_controller->output();
    EXPECT_NE(m_controller->output().find("execution control: ended 1 "), std::string::npos)
        << m_controller->output();

    const nlohmann::json state = dump();
    EXPECT_EQ(running(state, 600), false) << "the blocked program was ended";
    EXPECT_EQ(running(state, 601), true);
    EXPECT_EQ(running(state, 2), true) << "PIDs up to 4 are never ended";
    ASSERT_TRUE(state["permission_block"].is_object()) << state.dump();
    std::map<std::string, int> listed;
    for (const auto& entry : state["permission_block"]["perm2exec"])
        listed[entry["path"].get<std::string>()] = entry["flag"].get<int>();
    EXPECT_EQ(listed["c:\\apps\\newcomer.exe"], 1) << state["permission_block"].dump();
    EXPECT_FALSE(listed.count("c:\\apps\\system-new.exe")) << "PIDs up to 4 are never learned";

    // Learned and saved at once, not only at exit.
    const auto stored = runProgram(kRegBin, {"query", kExecKey});
    EXPECT_NE(stored.output.find("newcomer.exe"), std::string::npos) << stored.output;
    stopController();
}

// A baseline trained a year ago on a quiet program: its 1-minute processor window peaks at 5 % and
// its longer windows never depart.
void writeQuietBaseline(const std::string& folder) {
    PerfSettings settings;
    std::vector<std::unique_ptr<CPerfCheck>> checks;
    auto check = std::make_unique<CPerfCheck>("burner", settings);
    check->m_trainingStart = systemTime() - 365 * kSecondsPerDay;
    for (uint32_t window = 0; window < kPerfUsedWindows; ++window) {
        const bool quiet = window == 0;
        check->m_windowCount[window] = 100;
        check->m_normal[window] = {quiet ? 2.0 : 1e12, 4.0};
        check->m_peak[window] = {quiet ? 5.0 : 1e12, 4.0};
    }
    checks.push_back(std::move(check));
    const std::vector<uint8_t> bytes = encodePerfBaselines(checks);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + kPerfBaselineFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(PerfEndToEnd, ProcessorBurstAfterTrainingRaisesExactlyOneAlert) {
    writeQuietBaseline(dataFolder());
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

} // namespace
} // namespace hv
