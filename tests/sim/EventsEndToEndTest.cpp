// The event handling end to end: the simulated host reports traffic, the controller turns it into log
// rows, alerts, answers and learned rules, and the host enforces what the controller pushed.

#include "logging/LogDatabaseFixtures.h"
#include "platform/AsciiCase.h"
#include "sim/ControllerFixture.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

namespace hv {
namespace {

using test::ChildProcess;
using test::kControllerProgram;
using test::runProgram;

// Whether the hex text of a table the controller pushed holds `text`, without regard to case.
bool tableHolds(const nlohmann::json& hex, const std::string& text) {
    if (!hex.is_string())
        return false;
    const std::string digits = hex.get<std::string>();
    std::string bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(char(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return containsIgnoreCase(bytes, text);
}

// The resident memory of a process in KiB; 0 when it cannot be read.
long residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

class EventsEndToEnd : public test::ControllerFixture {};

constexpr char kUnknownApp[] = "C:\\Apps\\newapp.exe";

TEST_F(EventsEndToEnd, AnsweringAllowLearnsARuleThatLetsTheConnectionThrough) {
    setGeneralDword("Firewall Status", 2);
    startSim(std::string("process 4 0 \"System\"\nprocess 1500 600 \"") + kUnknownApp + "\"\n");
    ChildProcess controller(kControllerProgram, {"--headless", "--answer", "allow"});
    // Start-up pushes tables after its first read, each time holding the driver in mode 0, in which
    // traffic passes unreported: the connection opens once start-up is over.
    ASSERT_TRUE(controller.waitForOutput("started:", std::chrono::seconds(60))) << controller.output();
    ASSERT_EQ(dumpInMode(2)["mode"], 2);
    ASSERT_EQ(runProgram(test::kSimProgram,
                         {"inject", "packet 1500 tcp out 192.168.0.1:50000 198.51.100.7:443 syn"})
                  .exitCode,
              0);

    // The answer adds a rule for the application and pushes the tables.
    auto state = waitForState(
        controller, [](const nlohmann::json& s) { return tableHolds(s["app_table"], "newapp.exe"); },
        std::chrono::seconds(60));
    ASSERT_TRUE(tableHolds(state["app_table"], "newapp.exe")) << controller.output() << state.dump();
    state = dumpInMode(2);
    ASSERT_EQ(state["mode"], 2);
    const auto passed = state["packets"]["passed"].get<uint64_t>();
    const auto blocked = state["packets"]["blocked"].get<uint64_t>();
    const auto answered = state["reads"]["answered"].get<uint64_t>();

    // The next packet of the connection passes and is not reported.
    auto r = runProgram(test::kSimProgram,
                        {"inject", "packet 1500 tcp out 192.168.0.1:50000 198.51.100.7:443 ack"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    state = dumpInMode(2);
    EXPECT_EQ(state["packets"]["passed"], passed + 1);
    EXPECT_EQ(state["packets"]["blocked"], blocked);
    EXPECT_EQ(state["queued_notifications"], 0);
    EXPECT_EQ(state["reads"]["answered"], answered);

    controller.signal(SIGTERM);
    ASSERT_EQ(controller.waitExit(std::chrono::seconds(60)), 0) << controller.output();

    // The rule was saved.
    auto query =
        runProgram(test::kRegProgram, {"query", "HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0\\Applications"});
    EXPECT_TRUE(containsIgnoreCase(query.output, "newapp.exe")) << query.output;

    // The reported packet is in the log with the stored encodings: 192.168.0.1 as a signed 32-bit
    // number, the ports and the protocol as numbers, the application's path.
    test::OtherConnection db(logDatabasePath());
    const auto rows = db.rows("SELECT evLocalIP, evLocalPort, evRemoteIP, evRemotePort, evProtocol, "
                              "evApplication FROM evLog WHERE evRemotePort = 443");
    ASSERT_EQ(rows.size(), 1u) << controller.output();
    EXPECT_EQ(rows[0][0], "-1062731775");
    EXPECT_EQ(rows[0][1], "50000");
    EXPECT_EQ(rows[0][2], std::to_string(int32_t(uint32_t(198) << 24 | 51 << 16 | 100 << 8 | 7)));
    EXPECT_EQ(rows[0][4], "6");
    EXPECT_TRUE(containsIgnoreCase(rows[0][5], "newapp.exe")) << rows[0][5];
}

TEST_F(EventsEndToEnd, AFloodOfNotificationsIsReadWholeWithOneReadOutstandingAndFlatMemory) {
    constexpr int kFlood = 100'000;
    // Block-all mode: the host reports every packet.
    setGeneralDword("Firewall Status", 1);
    std::ostringstream scenario;
    scenario << std::fixed << std::setprecision(5)
             << "process 4 0 \"System\"\nprocess 1300 600 \"C:\\Apps\\flood.exe\"\n";
    for (int i = 0; i < kFlood; ++i)
        scenario << "at " << double(i) * 0.00005 << " packet 1300 udp out 10.0.0.5:" << 40000 + i % 1000
                 << " 203.0.113.9:9999\n";
    startSim(scenario.str());
    ChildProcess controller(kControllerProgram, {"--headless"});
    ASSERT_TRUE(controller.started());

    auto early = waitForState(
        controller, [](const nlohmann::json& s) { return s["reads"]["answered"].get<uint64_t>() >= 20'000; },
        std::chrono::seconds(300));
    ASSERT_GE(early["reads"]["answered"].get<uint64_t>(), 20'000u) << early.dump();
    const long earlyKiB = residentKiB(controller.pid());

    auto done = waitForState(
        controller,
        [](const nlohmann::json& s) { return s["timeline_done"] == true && s["queued_notifications"] == 0; },
        std::chrono::seconds(600));
    ASSERT_EQ(done["queued_notifications"], 0) << done.dump();
    const long lateKiB = residentKiB(controller.pid());
    // Start-up's pushes hold the driver in mode 0 for moments, in which packets pass unreported; all
    // the others were reported, and every one of those was read.
    const auto reported = done["packets"]["blocked"].get<uint64_t>();
    EXPECT_GE(reported, uint64_t(kFlood) * 9 / 10) << done.dump();
    EXPECT_EQ(done["reads"]["answered"], reported);
    EXPECT_EQ(done["reads"]["overlapping"], 0) << "a second read was sent while one was outstanding";
    // What the controller keeps per notification is bounded (the live log list, the database cache):
    // tens of thousands more notifications may not cost more than a few MiB.
    EXPECT_LT(lateKiB - earlyKiB, 8 * 1024)
        << earlyKiB << " KiB after 20,000, " << lateKiB << " KiB at the end";

    controller.signal(SIGTERM);
    ASSERT_EQ(controller.waitExit(std::chrono::seconds(120)), 0);
    const std::string& out = controller.output();
    EXPECT_NE(out.find("stopped after " + std::to_string(reported) + " notifications"), std::string::npos)
        << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    // Every reported packet became a row.
    test::OtherConnection db(logDatabasePath());
    EXPECT_EQ(db.single("SELECT COUNT(*) FROM evLog WHERE evRemotePort = 9999"), std::to_string(reported));
}

// The host names the owner of a thread and the file of a module, so an open-thread operation and a
// global hook are logged with their targets, as every other operation is.
TEST_F(EventsEndToEnd, OpenThreadAndGlobalHookNameTheirTargets) {
    setGeneralDword("Firewall Status", 2);
    startSim(R"(
process 4 0 "System"
process 2200 1480 "C:\Apps\browser.exe"
process 3100 1480 "C:\Apps\game.exe"
thread 2260 2200
module 3100 0x10000000 "C:\Apps\gamehook.dll"
)");
    ChildProcess controller(kControllerProgram, {"--headless", "--answer", "allow"});
    ASSERT_TRUE(controller.waitForOutput("started:", std::chrono::seconds(60))) << controller.output();
    ASSERT_EQ(dumpInMode(2)["mode"], 2);
    for (const char* op : {"op 3100 5 2260", "op 3100 4 13 0x10000000 0"})
        ASSERT_EQ(runProgram(test::kSimProgram, {"inject", op}).exitCode, 0) << op;

    // Each held operation is answered once its log row is written.
    const auto answeredBoth = [](const nlohmann::json& s) {
        int answered = 0;
        for (const auto& verdict : s["verdicts"])
            answered += verdict["pid"] == 3100 ? 1 : 0;
        return answered >= 2;
    };
    const auto state = waitForState(controller, answeredBoth, std::chrono::seconds(60));
    ASSERT_TRUE(answeredBoth(state)) << controller.output() << state.dump();
    controller.signal(SIGTERM);
    ASSERT_EQ(controller.waitExit(std::chrono::seconds(60)), 0) << controller.output();

    test::OtherConnection db(logDatabasePath());
    const auto rows = db.rows("SELECT evReason, evInfo0 FROM evLogPI ORDER BY evReason");
    EXPECT_EQ(rows,
              (std::vector<std::vector<std::string>>{{"4", "C:\\Apps\\gamehook.dll"}, {"5", "browser.exe"}}))
        << controller.output();
}

} // namespace
} // namespace hv
