#include "driver/DriverDevice.h"

#include "FrameServer.h"
#include "platform/Environment.h"
#include "support/TempDir.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv {
namespace {

using test::listenAt;

using test::FrameServer;

// A device that answers the mode calls the way the driver does and echoes anything else's input.
std::optional<ReplyFrame> modeDevice(const RequestFrame& request, int) {
    static thread_local uint32_t mode = 0;
    if (checkRequestSizes(request.code, uint32_t(request.input.size()), request.outputCapacity) !=
        FrameStatus::Ok)
        return ReplyFrame{FrameStatus::BadSize, {}};
    if (request.code == ioctl::SetFilterMode) {
        mode = readU32(request.input, 0);
        return ReplyFrame{};
    }
    if (request.code == ioctl::GetFilterMode) {
        ReplyFrame reply;
        appendU32(reply.output, mode);
        return reply;
    }
    if (request.code == ioctl::GetProcessPath) {
        ReplyFrame reply{FrameStatus::Ok, std::vector<uint8_t>(kPathFieldSize)};
        std::memcpy(reply.output.data(), "C:\\x.exe", 8);
        return reply;
    }
    return ReplyFrame{FrameStatus::Ok, {}};
}

TEST(DriverDevice, CallsRoundTripOverTheSocket) {
    for (bool byteByByte : {false, true}) {
        FrameServer server(modeDevice, byteByByte);
        DriverDevice device;
        device.adopt(server.takeClientEnd());
        EXPECT_TRUE(device.setFilterMode(3));
        EXPECT_EQ(device.getFilterMode(), 3u);
        EXPECT_EQ(device.processPath(42), "C:\\x.exe");
        EXPECT_TRUE(device.setAppTable(std::vector<uint8_t>(2 * kAppEntrySize, 7)));
        EXPECT_FALSE(device.failed());
    }
}

TEST(DriverDevice, RefusedCallsReportFailureButKeepTheConnection) {
    FrameServer server(modeDevice);
    DriverDevice device;
    device.adopt(server.takeClientEnd());
    // A table that is not a whole number of records is refused by the device.
    EXPECT_FALSE(device.setRuleTable(std::vector<uint8_t>(11)));
    EXPECT_FALSE(device.failed());
    EXPECT_TRUE(device.setFilterMode(2));
}

TEST(DriverDevice, ABrokenConnectionMarksTheDeviceFailed) {
    FrameServer server([](const RequestFrame& r, int) -> std::optional<ReplyFrame> {
        if (r.code == ioctl::SetBlockMail)
            return std::nullopt; // hang up
        return ReplyFrame{};
    });
    DriverDevice device;
    device.adopt(server.takeClientEnd());
    EXPECT_TRUE(device.setFilterMode(1));
    EXPECT_FALSE(device.setBlockMail(true));
    EXPECT_TRUE(device.failed());
    EXPECT_FALSE(device.isOpen());
    // Later calls fail at once instead of writing into a dead socket (no SIGPIPE either).
    EXPECT_FALSE(device.setFilterMode(0));
    EXPECT_FALSE(device.getFilterMode());
}

TEST(DriverDevice, AReplyLargerThanTheBufferFailsThatCallOnly) {
    // Longer than the four bytes asked for: a little, and by more than one read's worth.
    for (size_t length : {size_t(8), size_t(200'003)}) {
        for (bool byteByByte : {false, true}) {
            SCOPED_TRACE(testing::Message() << length << (byteByByte ? " byte by byte" : " at once"));
            std::atomic<uint32_t> modeSet = 99;
            FrameServer server(
                [&](const RequestFrame& r, int descriptor) -> std::optional<ReplyFrame> {
                    if (r.code == ioctl::GetFilterMode)
                        return ReplyFrame{FrameStatus::Ok, std::vector<uint8_t>(length, 0xEE)};
                    if (r.code == ioctl::SetFilterMode)
                        modeSet = readU32(r.input, 0);
                    return modeDevice(r, descriptor);
                },
                byteByByte);
            DriverDevice device;
            device.adopt(server.takeClientEnd());
            EXPECT_FALSE(device.getFilterMode());
            EXPECT_FALSE(device.failed());
            EXPECT_TRUE(device.isOpen());
            // The next replies are read from their start: the stream is still in step.
            EXPECT_TRUE(device.setFilterMode(0));
            EXPECT_EQ(modeSet, 0u);
            EXPECT_EQ(device.processPath(42), "C:\\x.exe");
            EXPECT_FALSE(device.failed());
        }
    }
}

TEST(DriverDevice, ABrokenConnectionIsMadeAgainOnRequest) {
    test::ScopedXdg xdg;
    ASSERT_TRUE(ensureDirectory(runtimeDirectory(), 0700));
    int listener = listenAt(deviceSocketPath());
    ASSERT_GE(listener, 0);
    std::atomic<uint32_t> modeSet = 99;
    {
        DriverDevice device;
        {
            FrameServer first(listener, [](const RequestFrame& r, int) -> std::optional<ReplyFrame> {
                if (r.code == ioctl::SetBlockMail)
                    return std::nullopt; // hang up
                return ReplyFrame{};
            });
            ASSERT_TRUE(device.open());
            EXPECT_TRUE(device.reopenIfBroken()) << "a working channel is kept";
            EXPECT_FALSE(device.setBlockMail(true));
            ASSERT_TRUE(device.failed());
        }
        FrameServer second(listener, [&](const RequestFrame& r, int descriptor) {
            if (r.code == ioctl::SetFilterMode)
                modeSet = readU32(r.input, 0);
            return modeDevice(r, descriptor);
        });
        const bool reopened = device.reopenIfBroken();
        EXPECT_TRUE(reopened);
        if (!reopened) {
            DriverDevice other; // lets the second server's accept return
            other.open();
        }
        EXPECT_FALSE(device.failed());
        EXPECT_TRUE(device.setFilterMode(0));
        EXPECT_EQ(modeSet, 0u);
        device.close();
    }
    ::close(listener);

    // A channel taken over has no socket to return to, and one closed on purpose stays closed.
    FrameServer server(modeDevice);
    DriverDevice adopted;
    adopted.adopt(server.takeClientEnd());
    adopted.close();
    EXPECT_FALSE(adopted.reopenIfBroken());
    EXPECT_FALSE(adopted.isOpen());
}

// A driver that went away and came back is reached on a new connection, which tells verdicts on the
// operations the one before held from those of the new one.
TEST(DriverDevice, ReconnectReachesARestartedDriverOnANewConnection) {
    test::ScopedXdg xdg;
    ASSERT_TRUE(ensureDirectory(runtimeDirectory(), 0700));
    int listener = listenAt(deviceSocketPath());
    ASSERT_GE(listener, 0);
    DriverDevice device;
    uint64_t first = 0;
    {
        // The first driver goes away at its second request.
        FrameServer before(listener, [](const RequestFrame& r, int descriptor) -> std::optional<ReplyFrame> {
            if (r.code == ioctl::SetBlockMail)
                return std::nullopt;
            return modeDevice(r, descriptor);
        });
        ASSERT_TRUE(device.open());
        first = device.connection();
        EXPECT_TRUE(device.setFilterMode(2));
        EXPECT_FALSE(device.setBlockMail(true));
    }
    {
        FrameServer after(listener, modeDevice);
        const bool reconnected = device.reconnect();
        EXPECT_TRUE(reconnected);
        if (!reconnected) {
            DriverDevice other; // lets the server's accept return
            other.open();
        }
        EXPECT_EQ(device.connection(), first + 1);
        EXPECT_TRUE(device.setFilterMode(1));
        EXPECT_EQ(device.getFilterMode(), 1u);
        device.close();
    }
    ::close(listener);
    ::unlink(deviceSocketPath().c_str());
    DriverDevice away;
    EXPECT_FALSE(away.open());
    EXPECT_FALSE(away.reconnect()) << "nobody listens";
    EXPECT_TRUE(away.failed()) << "a last instruction at exit tries again";
}

// The device socket served by another user: the server would close the connection unanswered, so the
// client says whose socket it is instead of failing without a reason. Listening as another user needs
// root.
TEST(DriverDevice, OpenSaysWhenTheSocketBelongsToAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can listen as another user";
    test::ScopedXdg xdg;
    ASSERT_TRUE(ensureDirectory(runtimeDirectory(), 0700));
    const std::string path = deviceSocketPath();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Bound as root in the private folder, listening as nobody: the listener's credentials are
        // those of listen().
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0 || listen(fd, 4) != 0)
            _exit(1);
        char go = 1;
        if (write(ready[1], &go, 1) != 1)
            _exit(1);
        // Listens until the parent ends it.
        for (;;)
            pause();
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    DriverDevice device;
    EXPECT_FALSE(device.open());
    EXPECT_NE(device.openError().find(path + " belongs to another user (uid 65534)"), std::string::npos)
        << device.openError();
    close(ready[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(DriverDevice, OpenFailsWithoutTheDeviceSocket) {
    test::ScopedXdg xdg;
    DriverDevice device;
    EXPECT_FALSE(device.open());
    EXPECT_FALSE(device.isOpen());
    EXPECT_FALSE(device.setFilterMode(0));
}

TEST(DriverDevice, OpenConnectsToTheDeviceSocketInTheRuntimeFolder) {
    test::ScopedXdg xdg;
    ASSERT_TRUE(ensureDirectory(runtimeDirectory(), 0700));
    EXPECT_EQ(deviceSocketPath(), xdg.runtimeDir() + "/halvane/nvlhv6.sock");
    int listener = listenAt(deviceSocketPath());
    ASSERT_GE(listener, 0);
    {
        FrameServer server(listener, modeDevice);
        DriverDevice device;
        ASSERT_TRUE(device.open());
        EXPECT_TRUE(device.setFilterMode(2));
        EXPECT_EQ(device.getFilterMode(), 2u);
    }
    ::close(listener);
}

TEST(DriverDevice, SharingPassesTheMemoryDescriptorAlong) {
    std::atomic<bool> sawDescriptor = false;
    std::atomic<uint32_t> flag = 99;
    FrameServer server([&](const RequestFrame& r, int descriptor) -> std::optional<ReplyFrame> {
        flag = readU32(r.input, 0);
        sawDescriptor = descriptor >= 0;
        if (descriptor >= 0) {
            // The device maps the block and writes into it; the controller sees the write.
            void* map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
            if (map == MAP_FAILED)
                return ReplyFrame{FrameStatus::Failed, {}};
            std::memcpy(map, "shared", 6);
            ::munmap(map, 4096);
        }
        return ReplyFrame{};
    });
    DriverDevice device;
    device.adopt(server.takeClientEnd());

    int block = ::memfd_create("permissions", MFD_CLOEXEC);
    ASSERT_GE(block, 0);
    ASSERT_EQ(::ftruncate(block, 4096), 0);
    EXPECT_TRUE(device.sharePermissions(block));
    EXPECT_TRUE(sawDescriptor);
    EXPECT_EQ(flag, 1u);
    char text[7] = {};
    ASSERT_EQ(::pread(block, text, 6, 0), 6);
    EXPECT_STREQ(text, "shared");

    EXPECT_TRUE(device.sharePermissions(-1));
    EXPECT_FALSE(sawDescriptor);
    EXPECT_EQ(flag, 0u);
    ::close(block);
}

} // namespace
} // namespace hv
