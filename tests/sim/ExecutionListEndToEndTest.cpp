// The execution list across a restart of the controller, against the simulated host: an entry stays
// while its file exists and goes with it, and the starts it decides are answered without a question.
// The native programs of this host have no extension; the list holds them with ".exe" appended, a
// file name they do not have.

#include "sim/ControllerFixture.h"

#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace hv {
namespace {

using test::ChildProcess;
using test::runProgram;

const std::string kExecKey = "HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0\\Perm2Exec";
const std::string kQuarantineExecKey = "HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0\\Quarantine\\Perm2Exec";

class ExecutionListEndToEnd : public test::ControllerFixture {
protected:
    void reg(const std::vector<std::string>& args) {
        const auto result = runProgram(test::kRegProgram, args);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    static std::map<std::string, int> listed(const nlohmann::json& state) {
        std::map<std::string, int> entries;
        for (const auto& entry : state["permission_block"]["perm2exec"])
            entries[entry["path"].get<std::string>()] = entry["flag"].get<int>();
        return entries;
    }
};

TEST_F(ExecutionListEndToEnd, EntriesOfExistingFilesSurviveARestartAndDecideTheirStarts) {
    // What an earlier run left: decisions about native programs and an ".exe" program, and a native
    // program refused for good, quarantined too. Process training ended long ago.
    setGeneralDword("ProcFrom", 1);
    setGeneralDword("DetectUnknown", 1);
    for (const char* allowed :
         {"c:\\apps\\allowed.exe", "c:\\apps\\plain.exe", "c:\\apps\\gone.exe", "c:\\apps\\gone-plain.exe"})
        reg({"set", kExecKey, allowed, "REG_DWORD", "1"});
    reg({"set", kExecKey, "c:\\apps\\blocked.exe", "REG_DWORD", "0"});
    reg({"set", kQuarantineExecKey, "c:\\apps\\blocked.exe", "REG_DWORD", "1"});
    startSim(R"(
process 4 0 "System"
process 100 4 "C:\Windows\explorer.exe"
file "C:\Windows\explorer.exe"
file "C:\Apps\allowed"
file "C:\Apps\blocked"
file "C:\Apps\plain.exe"
)");
    ChildProcess controller(test::kControllerProgram, {"--headless"});
    ASSERT_TRUE(controller.waitForOutput("started:", std::chrono::seconds(60))) << controller.output();

    const std::map<std::string, int> kept = listed(dump());
    EXPECT_EQ(kept,
              (std::map<std::string, int>{
                  {"c:\\apps\\allowed.exe", 1}, {"c:\\apps\\blocked.exe", 0}, {"c:\\apps\\plain.exe", 1}}))
        << "the entries whose files are gone are dropped, the others kept";

    // The starts come once the list is shared with the driver.
    for (const char* start : {"start 700 100 \"C:\\Apps\\allowed\"", "start 701 100 \"C:\\Apps\\blocked\"",
                              "start 702 100 \"C:\\Apps\\plain.exe\""})
        ASSERT_EQ(runProgram(test::kSimProgram, {"inject", start}).exitCode, 0);
    const auto state = waitForState(
        controller, [](const nlohmann::json& s) { return s["settled"].size() >= 3; },
        std::chrono::seconds(60));
    std::map<uint32_t, bool> settled;
    for (const auto& start : state["settled"])
        settled[start["pid"].get<uint32_t>()] = start["allowed"].get<bool>();
    EXPECT_EQ(settled, (std::map<uint32_t, bool>{{700, true}, {701, false}, {702, true}})) << state.dump();
    EXPECT_TRUE(state["held"].empty()) << "nothing was put to the controller";

    controller.signal(SIGTERM);
    EXPECT_EQ(controller.waitExit(std::chrono::seconds(60)), 0);
    EXPECT_EQ(controller.output().find("alert:"), std::string::npos) << controller.output();
    // The refused program stays quarantined under the form it was stored in.
    EXPECT_EQ(runProgram(test::kRegProgram, {"query", kQuarantineExecKey, "c:\\apps\\blocked.exe"}).exitCode,
              0);
}

} // namespace
} // namespace hv
