// A driver that goes away under a running controller and comes back, both as real processes: the
// controller finds the restarted driver again, gives it everything start-up gave the first one, and
// reads its notifications.

#include "driver/DriverDevice.h"
#include "sim/ControllerFixture.h"
#include "support/UnixListener.h"

#include <csignal>
#include <gtest/gtest.h>

namespace hv {
namespace {

using test::ChildProcess;
using test::runProgram;

constexpr char kScenario[] = "process 4 0 \"System\"\nprocess 1500 600 \"C:\\Apps\\newapp.exe\"\n";

class DriverRestart : public test::ControllerFixture {
protected:
    void stopSim() {
        ASSERT_EQ(runProgram(test::kSimProgram, {"stop"}).exitCode, 0);
        ASSERT_TRUE(m_sim->waitExit().has_value());
        m_sim.reset();
    }

    // The simulated driver and a controller started on it in filter mode 2; the driver's state once
    // the controller has given it that mode.
    nlohmann::json startFiltering() {
        setGeneralDword("Firewall Status", 2);
        startSim(kScenario);
        m_controller =
            std::make_unique<ChildProcess>(test::kControllerProgram, std::vector<std::string>{"--headless"});
        EXPECT_TRUE(m_controller->waitForOutput("started:", std::chrono::seconds(60)))
            << m_controller->output();
        return dumpInMode(2);
    }

    std::unique_ptr<ChildProcess> m_controller;
};

TEST_F(DriverRestart, TheRestartedDriverGetsTablesModeAndBlockAgainAndReportsToTheController) {
    const nlohmann::json before = startFiltering();
    ChildProcess& controller = *m_controller;
    ASSERT_EQ(before["mode"], 2);
    ASSERT_FALSE(before["permission_block"].is_null());

    stopSim();
    ASSERT_TRUE(controller.waitForOutput("the driver closed the notification channel"))
        << controller.output();
    startSim(kScenario);
    ASSERT_TRUE(controller.waitForOutput("the driver is back", std::chrono::seconds(60)))
        << controller.output();

    const nlohmann::json after = dumpInMode(2);
    EXPECT_EQ(after["mode"], 2);
    // The application table is sent as the rule base holds it now: the same applications, though
    // an identity the start-up pass recorded after the first push may have been filled in.
    ASSERT_TRUE(after["app_table"].is_string());
    EXPECT_EQ(after["app_table"].get<std::string>().size(), before["app_table"].get<std::string>().size());
    EXPECT_EQ(after["rule_table"], before["rule_table"]);
    EXPECT_EQ(after["own_paths"], before["own_paths"]);
    EXPECT_EQ(after["parents"], before["parents"]);
    EXPECT_EQ(after["permission_block"], before["permission_block"]);

    // An unknown application's connection is reported to the controller by the new driver.
    ASSERT_EQ(runProgram(test::kSimProgram,
                         {"inject", "packet 1500 tcp out 192.168.0.1:50000 198.51.100.7:443 syn"})
                  .exitCode,
              0);
    EXPECT_TRUE(controller.waitForOutput("PID 1500\n", std::chrono::seconds(60))) << controller.output();

    controller.signal(SIGTERM);
    EXPECT_EQ(controller.waitExit(std::chrono::seconds(60)), 0) << controller.output();
    EXPECT_EQ(dump()["mode"], 0);
}

// A socket that accepts and hangs up at once (a host starting or stopping) is not the driver: the
// controller neither says it is back nor spins on the closed connection, and keeps trying with its
// pauses until the real driver comes back, which then gets the tables and the mode as saved.
TEST_F(DriverRestart, APeerThatHangsUpAtOnceIsNotTheDriverAndTheRealOneIsFoundAfterIt) {
    using Clock = test::HangUpPeer::Clock;
    const nlohmann::json before = startFiltering();
    ChildProcess& controller = *m_controller;
    ASSERT_EQ(before["mode"], 2);

    stopSim();
    ASSERT_TRUE(controller.waitForOutput("the driver closed the notification channel"))
        << controller.output();
    {
        test::HangUpPeer peer(deviceSocketPath());
        ASSERT_TRUE(peer.listening());
        const auto first = peer.waitForConnectionAfter(Clock::now(), std::chrono::seconds(60));
        ASSERT_TRUE(first) << controller.output();
        const auto cpuBefore = controller.cpuTime();
        ASSERT_TRUE(cpuBefore);
        // The work the controller does over its next tries, two seconds of them at least: a loop
        // spinning on the dead connection would use all of that time.
        const auto later =
            peer.waitForConnectionAfter(*first + std::chrono::seconds(2), std::chrono::seconds(60));
        ASSERT_TRUE(later) << "no try after the peer hung up\n" << controller.output();
        const auto cpuAfter = controller.cpuTime();
        ASSERT_TRUE(cpuAfter);
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(*later - *first);
        EXPECT_LT(*cpuAfter - *cpuBefore, span / 4) << "over " << span.count() << " ms";
        // Once the pauses reach their bound, the controller says how long the firewall has been off.
        EXPECT_TRUE(controller.waitForOutput(
            "no filter driver for 6 seconds: the firewall is off until it is back", std::chrono::seconds(60)))
            << controller.output();
        EXPECT_EQ(controller.output().find("the driver is back"), std::string::npos) << controller.output();
    }

    startSim(kScenario);
    ASSERT_TRUE(controller.waitForOutput("the driver is back", std::chrono::seconds(60)))
        << controller.output();
    const nlohmann::json after = dumpInMode(2);
    EXPECT_EQ(after["mode"], 2);
    EXPECT_EQ(after["rule_table"], before["rule_table"]);
    EXPECT_EQ(after["own_paths"], before["own_paths"]);
    EXPECT_EQ(after["permission_block"], before["permission_block"]);

    controller.signal(SIGTERM);
    EXPECT_EQ(controller.waitExit(std::chrono::seconds(60)), 0) << controller.output();
    EXPECT_EQ(dump()["mode"], 0);
}

// A driver killed while its answers wait for the controller: the controller, stopped meanwhile, reads
// the answer that arrived before the kill, finds the connection dead when it asks for the next one,
// and looks for the driver again instead of waiting on the closed connection.
TEST_F(DriverRestart, ADriverKilledWithAnAnswerQueuedIsLookedForAgain) {
    nlohmann::json state = startFiltering();
    ChildProcess& controller = *m_controller;
    ASSERT_EQ(state["mode"], 2);
    const int answeredBefore = state["reads"]["answered"].get<int>();

    controller.signal(SIGSTOP);
    for (int port : {50000, 50001, 50002})
        ASSERT_EQ(runProgram(test::kSimProgram,
                             {"inject", "packet 1500 tcp out 192.168.0.1:" + std::to_string(port) +
                                            " 198.51.100.7:443 syn"})
                      .exitCode,
                  0);
    // The read the controller left outstanding is answered; the other notifications wait behind it.
    for (int i = 0; i < 500 && state["reads"]["answered"] == answeredBefore; ++i)
        state = dump();
    ASSERT_EQ(state["reads"]["answered"], answeredBefore + 1) << state.dump();
    m_sim->signal(SIGKILL);
    ASSERT_TRUE(m_sim->waitExit().has_value());
    m_sim.reset();

    controller.signal(SIGCONT);
    ASSERT_TRUE(controller.waitForOutput("the driver closed the notification channel"))
        << controller.output();
    EXPECT_NE(controller.output().find(":50000 -> 198.51.100.7:443 PID 1500"), std::string::npos)
        << "the answer that arrived before the kill is read\n"
        << controller.output();
    startSim(kScenario);
    ASSERT_TRUE(controller.waitForOutput("the driver is back", std::chrono::seconds(60)))
        << controller.output();
    EXPECT_EQ(dumpInMode(2)["mode"], 2);

    controller.signal(SIGTERM);
    EXPECT_EQ(controller.waitExit(std::chrono::seconds(60)), 0) << controller.output();
}

} // namespace
} // namespace hv
