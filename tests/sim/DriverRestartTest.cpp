// A driver that goes away under a running controller and comes back, both as real processes: the
// controller finds the restarted driver again, gives it everything start-up gave the first one, and
// reads its notifications.

#include "sim/ControllerFixture.h"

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
};

TEST_F(DriverRestart, TheRestartedDriverGetsTablesModeAndBlockAgainAndReportsToTheController) {
    setGeneralDword("Firewall Status", 2);
    startSim(kScenario);
    ChildProcess controller(test::kControllerProgram, {"--headless"});
    ASSERT_TRUE(controller.waitForOutput("started:", std::chrono::seconds(60))) << controller.output();
    const nlohmann::json before = dumpInMode(2);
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

} // namespace
} // namespace hv
