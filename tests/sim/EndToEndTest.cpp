// The controller against the simulated host, both as real processes: the controller reads every
// notification in order, answers what it can, and leaves the driver allowing all traffic however it
// ends.

#include "sim/ControllerFixture.h"

#include <arpa/inet.h>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hv {
namespace {

using test::ChildProcess;
using test::runProgram;

const std::string& kSim = test::kSimProgram;
const std::string& kController = test::kControllerProgram;

// The test plays the product's other component: the fixture holds the events the controller sets.
class EndToEnd : public test::ControllerFixture {};

const char* kScenario = R"(
process 4 0 "System"
process 1200 600 "C:\Program Files\Browser\browser.exe"
at 0 packet 1200 tcp out 10.0.0.5:49152 93.184.216.34:80 syn
at 0.1 op 4 1 1200
at 0.2 packet 1200 udp out 10.0.0.5:5353 10.0.0.255:53
)";

TEST_F(EndToEnd, ControllerReadsEveryNotificationInOrderAndLeavesModeZero) {
    startSim(kScenario);
    const std::string reports = m_xdg.root().file("reports");
    ChildProcess controller(kController, {"--headless", "--report-dir", reports});
    ASSERT_TRUE(controller.waitForOutput("PID 1200\n", std::chrono::seconds(60))) << controller.output();
    ASSERT_TRUE(controller.waitForOutput("10.0.0.255:53", std::chrono::seconds(60))) << controller.output();

    const std::string& out = controller.output();
    const auto first = out.find("93.184.216.34:80");
    const auto second = out.find("process operation by PID 4 ");
    const auto third = out.find("10.0.0.255:53");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);

    auto state = dumpInMode(3);
    EXPECT_EQ(state["mode"], 3) << "a first run filters in training";
    EXPECT_EQ(state["queued_notifications"], 0);
    // The permission table is shared with the driver while the controller runs.
    ASSERT_TRUE(state["permission_block"].is_object()) << state.dump();
    EXPECT_FALSE(state["permission_block"]["process_monitor"].empty());

    controller.signal(SIGTERM);
    EXPECT_EQ(controller.waitExit(), 0) << controller.output();
    state = dump();
    EXPECT_EQ(state["mode"], 0);
    EXPECT_TRUE(state["permission_block"].is_null()) << "the block is withdrawn at exit";
    // The operation of a system process was let through at once.
    ASSERT_TRUE(state["verdicts"].is_array());
    ASSERT_FALSE(state["verdicts"].empty()) << state.dump();
    EXPECT_EQ(state["verdicts"][0]["code"], 0x222094);
    EXPECT_EQ(state["verdicts"][0]["pid"], 4);
    EXPECT_TRUE(m_exitEvent->consume());
    EXPECT_TRUE(m_offEvent->consume());
    EXPECT_TRUE(m_onEvent->consume());
    // The log database was created in the data folder of this run.
    EXPECT_TRUE(std::filesystem::exists(m_xdg.dataHome() + "/Norvelle/Halvane/hvlog.db"));
    // The reports list the packets the driver reported.
    for (const char* name : {"HV_FirewallLog.html", "HV_PortTrackingLog.html", "HV_PortTrackingLog.txt"})
        EXPECT_TRUE(std::filesystem::exists(reports + "/" + name)) << name;
    std::ifstream in(reports + "/HV_FirewallLog.html");
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("93.184.216.34"), std::string::npos) << html;
}

TEST_F(EndToEnd, BlockAllIsUndoneAtExitWhicheverSignalEndsTheController) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signo);
        // The user had chosen to block all traffic.
        ASSERT_EQ(runProgram(std::string(HV_BIN_DIR) + "/halvane-reg",
                             {"set", "HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0\\General Settings",
                              "Firewall Status", "REG_DWORD", "1"})
                      .exitCode,
                  0);
        if (!m_sim)
            startSim("");
        ChildProcess controller(kController, {"--headless"});
        ASSERT_TRUE(controller.waitForOutput("started: filter mode 1")) << controller.output();
        EXPECT_EQ(dumpInMode(1)["mode"], 1);
        controller.signal(signo);
        EXPECT_EQ(controller.waitExit(), 0) << controller.output();
        EXPECT_EQ(dump()["mode"], 0);
    }
}

TEST_F(EndToEnd, RemovalAtExitDeletesTheUserKeysSavesNothingAndStillAllowsAll) {
    const std::string reg = std::string(HV_BIN_DIR) + "/halvane-reg";
    startSim("");
    ChildProcess controller(kController, {"--headless"});
    ASSERT_TRUE(controller.waitForOutput("started:")) << controller.output();
    // The uninstaller marks the product key while the controller runs.
    ASSERT_EQ(
        runProgram(reg, {"set", "HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0", "", "REG_SZ", "DeLeTe"}).exitCode,
        0);
    controller.signal(SIGTERM);
    EXPECT_EQ(controller.waitExit(), 0) << controller.output();
    EXPECT_EQ(runProgram(reg, {"query", "HKCU\\SOFTWARE\\NVL, Inc."}).exitCode, 1);
    EXPECT_EQ(dump()["mode"], 0);
}

TEST_F(EndToEnd, SecondStartSignalsTheFirstAndSaysSo) {
    // With "Log" on, the first instance's trace tells of the second start too.
    ASSERT_EQ(runProgram(std::string(HV_BIN_DIR) + "/halvane-reg",
                         {"set", "HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0\\General Settings", "Log",
                          "REG_DWORD", "1"})
                  .exitCode,
              0);
    startSim("");
    ChildProcess first(kController, {"--headless"});
    ASSERT_TRUE(first.waitForOutput("started:")) << first.output();
    auto second = runProgram(kController, {"--headless"});
    EXPECT_EQ(second.exitCode, 4);
    EXPECT_NE(second.output.find("another instance is running: it was told"), std::string::npos)
        << second.output;
    EXPECT_TRUE(first.waitForOutput("brought to the front")) << first.output();
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitExit(), 0);
    std::ifstream in(m_xdg.dataHome() + "/Norvelle/Halvane/trace.log");
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(trace.find("another start: main window brought to the front"), std::string::npos);
}

TEST_F(EndToEnd, MissingDriverIsDiagnosedAndEndsWithItsOwnCode) {
    // No simulated host runs, and the machine has no settings key: the installation is incomplete.
    auto r = runProgram(kController, {"--headless"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.output.find("cannot reach the filter driver"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("You must restart your computer prior to first Halvane launch."),
              std::string::npos)
        << r.output;
}

// A report folder is made at exit, but only the folder itself: a missing parent is refused at once.
TEST_F(EndToEnd, AReportFolderWhoseParentIsMissingIsRefusedBeforeStarting) {
    const std::string folder = m_xdg.root().file("missing/reports");
    auto r = runProgram(kController, {"--headless", "--report-dir", folder});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("does not exist"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(m_xdg.root().file("missing")));
}

const std::string kReg = std::string(HV_BIN_DIR) + "/halvane-reg";
const std::string kUserKey = "HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0";

// "ok" when SQLite finds the file sound, else its first complaint.
std::string integrityOf(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

TEST_F(EndToEnd, FirstStartImportsAndSavesAndTheNextStartLoadsIt) {
    // The help viewer is installed: start-up lets it start and read processes and write the registry.
    std::filesystem::create_directories(m_xdg.driveC() + "/Windows");
    std::ofstream(m_xdg.driveC() + "/Windows/hh.exe") << "MZ";
    startSim("route 192.168.1.0 255.255.255.0\nroute 0.0.0.0 0.0.0.0\n");
    {
        ChildProcess first(kController, {"--headless"});
        ASSERT_TRUE(first.waitForOutput("started:")) << first.output();
        EXPECT_NE(first.output().find("main window shown"), std::string::npos)
            << "a first run shows the window";
        const nlohmann::json state = dumpInMode(3);
        // The Local intranet list came from the routing table.
        const std::string sites = state["site_table"];
        EXPECT_NE(sites.find("c0a80100ffffff00"), std::string::npos) << sites;
        std::string helpValues;
        for (const auto& entry : state["permission_block"]["process_monitor"]) {
            if (entry["path"] == "c:\\windows\\hh.exe")
                helpValues = entry["values"];
        }
        ASSERT_EQ(helpValues.size(), 40u) << state["permission_block"].dump();
        EXPECT_EQ(helpValues.substr(0, 4), "0101");
        EXPECT_EQ(helpValues.substr(32, 2), "01");
        first.signal(SIGTERM);
        ASSERT_EQ(first.waitExit(), 0) << first.output();
    }
    auto isFirst = runProgram(kReg, {"query", kUserKey + "\\General Settings", "IsFirst"});
    EXPECT_EQ(isFirst.exitCode, 0) << isFirst.output;
    EXPECT_NE(isFirst.output.find("0x1"), std::string::npos) << isFirst.output;
    // dhv.ini was imported, and the program's own rule set is among the applications.
    auto apps = runProgram(kReg, {"query", kUserKey + "\\Applications"});
    ASSERT_EQ(apps.exitCode, 0) << apps.output;
    EXPECT_NE(apps.output.find("bin\\halvane"), std::string::npos) << apps.output;
    const std::string firstApps = apps.output;

    // The next start, on a machine whose routes are gone, keeps the saved lists.
    runProgram(kSim, {"stop"});
    m_sim->waitExit();
    startSim("");
    ChildProcess second(kController, {"--headless"});
    ASSERT_TRUE(second.waitForOutput("started:")) << second.output();
    EXPECT_EQ(second.output().find("main window shown"), std::string::npos) << second.output();
    EXPECT_EQ(second.output().find("own rule set created"), std::string::npos) << second.output();
    const std::string sites = dumpInMode(3)["site_table"];
    EXPECT_NE(sites.find("c0a80100ffffff00"), std::string::npos) << sites;
    second.signal(SIGTERM);
    ASSERT_EQ(second.waitExit(), 0) << second.output();
    EXPECT_EQ(runProgram(kReg, {"query", kUserKey + "\\Applications"}).output, firstApps);
}

const char* kBrowsing = R"(
process 1200 600 "C:\Program Files\Browser\browser.exe"
at 0 packet 1200 tcp out 10.0.0.5:49152 93.184.216.34:80 syn
at 0.5 packet 1200 udp out 10.0.0.5:5353 10.0.0.1:53
at 600 packet 1200 tcp out 10.0.0.5:49153 93.184.216.34:443 syn
)";

TEST_F(EndToEnd, KilledMidScenarioTheAnsweredRulesAndTheStoresSurvive) {
    startSim(kBrowsing);
    {
        ChildProcess controller(kController, {"--headless", "--answer", "allow"});
        ASSERT_TRUE(controller.waitForOutput("10.0.0.1:53", std::chrono::seconds(60))) << controller.output();
        // The answer for the browser is stored when it is made; wait for it, then kill.
        bool stored = false;
        for (int i = 0; i < 300 && !stored; ++i) {
            auto r = runProgram(kReg, {"query", kUserKey + "\\Applications"});
            stored = r.output.find("browser.exe") != std::string::npos;
        }
        ASSERT_TRUE(stored) << controller.output();
        controller.signal(SIGKILL);
        EXPECT_EQ(controller.waitExit(), 128 + SIGKILL);
    }
    for (const auto& entry : std::filesystem::directory_iterator(m_xdg.configHome() + "/halvane")) {
        if (entry.path().extension() == ".db") {
            EXPECT_EQ(integrityOf(entry.path().string()), "ok") << entry.path();
        }
    }
    const std::string logDb = m_xdg.dataHome() + "/Norvelle/Halvane/hvlog.db";
    EXPECT_EQ(integrityOf(logDb), "ok");

    ChildProcess again(kController, {"--headless"});
    ASSERT_TRUE(again.waitForOutput("started:")) << again.output();
    auto apps = runProgram(kReg, {"query", kUserKey + "\\Applications"});
    EXPECT_NE(apps.output.find("browser.exe"), std::string::npos) << apps.output;
    // The browser's rule is in the driver's tables again.
    const nlohmann::json state = dumpInMode(3);
    EXPECT_NE(state.dump().find("browser.exe"), std::string::npos);
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitExit(), 0) << again.output();
    EXPECT_EQ(integrityOf(logDb), "ok");
}

TEST_F(EndToEnd, EachAlertDecisionIsOneOutputLine) {
    // A machine whose training ended a month ago, filtering: unknown traffic raises an alert.
    const std::string monthAgo = std::to_string(std::time(nullptr) - 30 * 86400);
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"Firewall Status", "2"},
                                      {"QuarantineTrainingFrom", monthAgo}}) {
        ASSERT_EQ(
            runProgram(kReg, {"set", kUserKey + "\\General Settings", name, "REG_DWORD", value}).exitCode, 0);
    }
    startSim("process 1500 600 \"C:\\Apps\\first.exe\"\nprocess 1600 600 \"C:\\Apps\\second.exe\"\n");
    const struct {
        const char* answer;
        const char* packet;
        const char* line;
    } cases[] = {
        {"allow", "packet 1500 tcp out 192.168.0.1:50000 198.51.100.7:443 syn",
         "alert: application first.exe (PID 1500) -> allow\n"},
        {"block", "packet 1600 tcp out 192.168.0.1:50001 198.51.100.7:443 syn",
         "alert: application second.exe (PID 1600) -> block\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ChildProcess controller(kController, {"--headless", "--answer", c.answer});
        // Start-up pushes tables after its first read, each time holding the driver in mode 0, in
        // which traffic passes unreported: the packet is sent once start-up is over.
        ASSERT_TRUE(controller.waitForOutput("started:")) << controller.output();
        ASSERT_EQ(dumpInMode(2)["mode"], 2);
        ASSERT_EQ(runProgram(kSim, {"inject", c.packet}).exitCode, 0);
        ASSERT_TRUE(controller.waitForOutput(c.line, std::chrono::seconds(60))) << controller.output();
        controller.signal(SIGTERM);
        ASSERT_EQ(controller.waitExit(), 0) << controller.output();
        const std::string& out = controller.output();
        size_t lines = 0;
        for (size_t at = out.find("alert: "); at != std::string::npos; at = out.find("alert: ", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << out;
    }
}

TEST_F(EndToEnd, EveryEndingLeavesModeZeroAndWithdrawsThePermissionBlock) {
    startSim("");
    const std::pair<int, int> endings[] = {
        {SIGTERM, 0}, {SIGINT, 0}, {SIGHUP, 0}, {SIGABRT, 128 + SIGABRT}, {SIGSEGV, 128 + SIGSEGV},
    };
    for (const auto& [signo, code] : endings) {
        SCOPED_TRACE(signo);
        ChildProcess controller(kController, {"--headless"});
        ASSERT_TRUE(controller.waitForOutput("started:")) << controller.output();
        ASSERT_TRUE(dumpInMode(3)["permission_block"].is_object());
        controller.signal(signo);
        EXPECT_EQ(controller.waitExit(), code) << controller.output();
        const nlohmann::json state = dump();
        EXPECT_EQ(state["mode"], 0);
        EXPECT_TRUE(state["permission_block"].is_null()) << state["permission_block"].dump();
    }
    // The fatal signals went through the crash handler, which left its report.
    EXPECT_TRUE(std::filesystem::exists(m_xdg.dataHome() + "/Norvelle/Halvane/crash.dmp"));
}

} // namespace
} // namespace hv

namespace hv {
namespace {

TEST(PortsCommand, ListsThisMachinesListeningSocketWithItsOwner) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string local = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    auto r = test::runProgram(kController, {"--ports"});
    close(fd);
    EXPECT_EQ(r.exitCode, 0);
    // The test process owns the socket, so its own program name and PID stand on the row.
    const auto row = r.output.find(local);
    ASSERT_NE(row, std::string::npos) << r.output;
    const std::string line = r.output.substr(r.output.rfind('\n', row) + 1,
                                             r.output.find('\n', row) - r.output.rfind('\n', row) - 1);
    EXPECT_NE(line.find("hv_sim_tests"), std::string::npos) << line;
    EXPECT_NE(line.find(std::to_string(getpid())), std::string::npos) << line;
    EXPECT_NE(line.find("Listening for connections"), std::string::npos) << line;
}

} // namespace
} // namespace hv
