// Start-up never waits on something that cannot come: a FIFO in place of a file it reads whole is
// read as a file that cannot be read, and an exit signal ends every wait at start-up, leaving the
// driver allowing all traffic.

#include "driver/DriverDevice.h"
#include "driver/FrameServer.h"
#include "sim/ControllerFixture.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {
namespace {

using test::ChildProcess;

constexpr char kScenario[] = "process 4 0 \"System\"\n";

class StartupWaits : public test::ControllerFixture {
protected:
    std::string dataFolder() const { return m_xdg.dataHome() + "/Norvelle/Halvane"; }

    std::string traceText() const {
        std::ifstream in(dataFolder() + "/trace.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(StartupWaits, AFifoInPlaceOfTheMailListIsReadAsUnreadableAndStartUpGoesOn) {
    startSim(kScenario);
    std::filesystem::create_directories(dataFolder());
    const std::string fifo = dataFolder() + "/smbsec.dat";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    ChildProcess controller(test::kControllerProgram, {"--headless"});
    ASSERT_TRUE(controller.waitForOutput("started:", std::chrono::seconds(60))) << controller.output();
    EXPECT_NE(
        traceText().find(fifo + " cannot be read: it is a FIFO, not a regular file; the list starts empty"),
        std::string::npos)
        << traceText();
    controller.signal(SIGTERM);
    EXPECT_EQ(controller.waitExit(std::chrono::seconds(60)), 0) << controller.output();
    EXPECT_EQ(dump()["mode"], 0);
}

// The product's other component is not up (halvane-sim would stand in for it, so a frame server
// stands in for the driver): the controller waits for it, and an exit signal ends the wait and the
// run. Nothing of the start-up after the wait reaches the driver, and the driver is left allowing all.
TEST_F(StartupWaits, AnExitSignalEndsTheWaitForTheOtherComponentWithTheDriverInModeZero) {
    m_exitEvent.reset();
    std::mutex mutex;
    std::vector<RequestFrame> requests;
    const int listening = test::listenAt(deviceSocketPath());
    ASSERT_GE(listening, 0);
    test::FrameServer driver(listening, [&](const RequestFrame& request, int) {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        return std::optional<ReplyFrame>(
            ReplyFrame{FrameStatus::Ok, std::vector<uint8_t>(request.outputCapacity)});
    });
    // Wakes the server should the controller never connect, before the server is waited for.
    struct ListenerEnd {
        int fd;
        ~ListenerEnd() {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    } listenerEnd{listening};

    ChildProcess controller(test::kControllerProgram, {"--headless"});
    ASSERT_TRUE(controller.waitForOutput("seconds for the product's other component")) << controller.output();
    controller.signal(SIGTERM);
    // The wait would otherwise end after 31 seconds and start-up go on.
    EXPECT_EQ(controller.waitExit(std::chrono::seconds(60)), 0) << controller.output();
    EXPECT_EQ(controller.output().find("started:"), std::string::npos) << controller.output();
    EXPECT_NE(controller.output().find("asked to end during start-up"), std::string::npos)
        << controller.output();

    std::lock_guard lock(mutex);
    ASSERT_FALSE(requests.empty());
    for (const RequestFrame& request : requests)
        EXPECT_NE(request.code, ioctl::SetRuleTable) << "start-up went on after the wait";
    EXPECT_EQ(requests.back().code, ioctl::SetFilterMode);
    EXPECT_EQ(requests.back().input, std::vector<uint8_t>(4, 0));
}

} // namespace
} // namespace hv
