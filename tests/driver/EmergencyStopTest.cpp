// The driver's last instructions from a crashing controller: withdraw the permission block, then
// mode 0, on the device's connection or, when that is busy or broken, on a fresh one; and nothing
// from the device after them.

#include "FrameServer.h"
#include "driver/DriverDevice.h"
#include "support/TempDir.h"

#include <atomic>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hv {
namespace {

using test::listenAt;

using test::FrameServer;
using test::receiveRequest;

struct Seen {
    uint32_t code;
    uint32_t value;
};

// What the stop requests must be, in this order.
const Seen kStop[] = {{ioctl::SharePermissions, 0}, {ioctl::SetFilterMode, 0}};

void expectStopRequests(const std::vector<Seen>& seen) {
    ASSERT_EQ(seen.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(seen[i].code, kStop[i].code) << i;
        EXPECT_EQ(seen[i].value, kStop[i].value) << i;
    }
}

// A device that records every request with a 4-byte input and answers it.
class RecordingDevice {
public:
    FrameServer::Handler handler() {
        return [this](const RequestFrame& request, int) -> std::optional<ReplyFrame> {
            std::lock_guard lock(m_mutex);
            m_seen.push_back({request.code, request.input.size() == 4 ? readU32(request.input, 0) : 99});
            return ReplyFrame{};
        };
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

TEST(EmergencyStop, TheFramesAreTheDevicesOwnWireForm) {
    EmergencyStop stop;
    std::vector<uint8_t> expected = encodeRequest({ioctl::SharePermissions, 0, {0, 0, 0, 0}});
    const std::vector<uint8_t> mode = encodeRequest({ioctl::SetFilterMode, 0, {0, 0, 0, 0}});
    expected.insert(expected.end(), mode.begin(), mode.end());
    EXPECT_EQ(std::vector<uint8_t>(stop.frames(), stop.frames() + stop.frameBytes()), expected);
}

TEST(EmergencyStop, GoesOnTheOpenConnectionAndNothingFollowsIt) {
    RecordingDevice recorder;
    FrameServer server(recorder.handler());
    DriverDevice device;
    device.adopt(server.takeClientEnd());
    ASSERT_TRUE(device.setFilterMode(2));

    EXPECT_TRUE(device.emergencyStop().send());
    // The replies were waited for, so the device has seen both requests by now.
    const std::vector<Seen> seen = recorder.seen();
    ASSERT_EQ(seen.size(), 3u);
    expectStopRequests({seen[1], seen[2]});

    // A thread still running cannot set a filtering mode behind the stop.
    EXPECT_FALSE(device.setFilterMode(2));
    device.close();
    EXPECT_FALSE(device.reopenIfBroken());
    EXPECT_EQ(recorder.seen().size(), 3u);
}

TEST(EmergencyStop, ASilentDriverDoesNotHoldItUp) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    DriverDevice device;
    device.adopt(pair[1]);
    // Nobody answers: the requests are written whole and the wait for the replies gives up.
    EXPECT_TRUE(device.emergencyStop().send());
    std::vector<Seen> seen;
    for (int i = 0; i < 2; ++i) {
        auto request = receiveRequest(pair[0], nullptr);
        ASSERT_TRUE(request);
        seen.push_back({request->code, readU32(request->input, 0)});
    }
    expectStopRequests(seen);
    ::close(pair[0]);
}

TEST(EmergencyStop, ACallThatNeverEndsSendsItOnAFreshConnection) {
    test::TempDir dir;
    const std::string path = dir.file("nvlhv6.sock");
    const int listening = listenAt(path);
    ASSERT_GE(listening, 0);
    DriverDevice device(path);
    ASSERT_TRUE(device.open());
    const int first = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(first, 0);

    // A call whose reply does not come, as when the crashed thread was inside it.
    std::future<std::optional<uint32_t>> stuck =
        std::async(std::launch::async, [&] { return device.getFilterMode(); });
    ASSERT_TRUE(receiveRequest(first, nullptr));

    EXPECT_TRUE(device.emergencyStop().send());
    const int fresh = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fresh, 0);
    std::vector<Seen> seen;
    for (int i = 0; i < 2; ++i) {
        auto request = receiveRequest(fresh, nullptr);
        ASSERT_TRUE(request);
        seen.push_back({request->code, readU32(request->input, 0)});
    }
    expectStopRequests(seen);

    // The stuck call ends; nothing was written into the middle of its connection.
    ASSERT_TRUE(sendAll(first, encodeReply({FrameStatus::Ok, {3, 0, 0, 0}})));
    EXPECT_EQ(stuck.get(), 3u);
    uint8_t byte = 0;
    EXPECT_EQ(::recv(first, &byte, 1, MSG_DONTWAIT), -1);
    for (int fd : {first, fresh, listening})
        ::close(fd);
}

TEST(EmergencyStop, ADeviceClosedOnPurposeSendsNothing) {
    test::TempDir dir;
    const std::string path = dir.file("nvlhv6.sock");
    const int listening = listenAt(path);
    ASSERT_GE(listening, 0);
    DriverDevice device(path);
    ASSERT_TRUE(device.open());
    device.close();
    EXPECT_FALSE(device.emergencyStop().send()) << "the normal shutdown told the driver already";
    ::close(listening);
}

} // namespace
} // namespace hv
