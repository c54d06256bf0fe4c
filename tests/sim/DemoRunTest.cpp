// The demo as `make run` plays it: both programs on the shipped demo scenario, here at ten times its
// speed, ending by themselves and leaving the reports and the summary of the decisions.

#include "logging/LogDatabaseFixtures.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace hv {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DemoRun, PlaysTheDemoToItsEndAndLeavesTheReportsAndTheDecisions) {
    test::ScopedXdg xdg;
    const std::string out = xdg.root().file("out");
    const auto run = test::runProgram(std::string(HV_SOURCE_DIR) + "/scripts/run-demo",
                                      {"--bin", HV_BIN_DIR, "--out", out, "--speed", "10", "--scenario",
                                       std::string(HV_SOURCE_DIR) + "/resources/scenarios/demo.scn"},
                                      std::chrono::seconds(240));
    ASSERT_EQ(run.exitCode, 0) << run.output;

    for (const char* name : {"HV_FirewallLog.html", "HV_PortTrackingLog.html", "HV_PortTrackingLog.txt",
                             "decisions.txt", "driver-state.json"}) {
        EXPECT_TRUE(std::filesystem::exists(out + "/" + name)) << name;
    }
    const std::string decisions = readFile(out + "/decisions.txt");
    EXPECT_NE(decisions.find("Scenario played to its end: yes"), std::string::npos) << decisions;
    EXPECT_NE(decisions.find("controller exit status: 0"), std::string::npos) << decisions;
    // The toolbar the user had blocked is ended, the downloaded game is asked about and refused.
    EXPECT_NE(decisions.find("execution control: ended 1"), std::string::npos) << decisions;
    EXPECT_NE(decisions.find("freegame.exe"), std::string::npos) << decisions;
    // The e-mail monitor starts from the week of mail the demo had it learn, so the game's burst of
    // mail raises the e-mail alert.
    EXPECT_NE(decisions.find("alert: mail"), std::string::npos) << decisions;
    // The browser's file is replaced while it runs; nobody answers for the change, so it is not
    // trusted.
    EXPECT_NE(decisions.find("alert: changed application C:\\Program Files\\Mozilla Firefox\\firefox.exe "
                             "-> closed without an answer"),
              std::string::npos)
        << decisions;

    // The firewall log report lists the game's blocked call to the chat server.
    const std::string log = readFile(out + "/HV_FirewallLog.html");
    EXPECT_NE(log.find("203.0.113.70"), std::string::npos);
    // The game's open-thread operation and its keyboard hook are logged with their targets: the
    // browser that owns the thread, the library the hook comes from.
    test::OtherConnection db(out + "/home/data/Norvelle/Halvane/hvlog.db");
    EXPECT_EQ(db.rows("SELECT evReason, evInfo0 FROM evLogPI WHERE evReason IN (4, 5) ORDER BY evReason"),
              (std::vector<std::vector<std::string>>{
                  {"4", "C:\\Documents and Settings\\User\\My Documents\\Downloads\\keyhook.dll"},
                  {"5", "firefox.exe"}}));
    // Everything the demo wrote stayed in its output folder.
    EXPECT_TRUE(std::filesystem::exists(out + "/home/config/halvane"));
    EXPECT_FALSE(std::filesystem::exists(xdg.configHome() + "/halvane"));
}

} // namespace
} // namespace hv
