// ProcHostServices against this machine: only what holds on any Linux host is checked.

#include "platform/ProcHostServices.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// A TCP socket of this process listening on 127.0.0.1 at a port the system chose.
class LoopbackListener {
public:
    // The address has port 0, which lets the kernel choose a free port, so parallel runs do not
    // collide. getsockname() then tells which one it was.
    LoopbackListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(kLoopback);
        socklen_t size = sizeof address;
        // A failure at any step returns with the port still 0, which the test checks before it
        // relies on the listener.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_fd, 1) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

TEST(ProcHostServicesLive, ThisProcessAndItsListeningSocketAreSeen) {
    test::ScopedXdg xdg;
    LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    ProcHostServices host;

    const auto endpoints = host.endpoints();
    ASSERT_TRUE(endpoints);
    // The PID is part of the match, so the row must also have been traced back to this process
    // through its socket.
    const bool found = std::any_of(endpoints->begin(), endpoints->end(), [&](const HostEndpoint& e) {
        return e.tcp && e.listening && e.localAddress == kLoopback && e.localPort == listener.port() &&
               e.pid == uint32_t(::getpid());
    });
    EXPECT_TRUE(found) << "no listening row for 127.0.0.1:" << listener.port() << " owned by this process";

    const auto processes = host.processes();
    ASSERT_TRUE(processes);
    const auto self = std::find_if(processes->begin(), processes->end(),
                                   [](const HostProcess& p) { return p.pid == uint32_t(::getpid()); });
    ASSERT_NE(self, processes->end());
    EXPECT_EQ(self->parentPid, uint32_t(::getppid()));
    EXPECT_GE(self->threadCount, 1u);
    // The path is in Windows form, and the check depends on the name of the test binary: renaming
    // that target breaks it.
    EXPECT_TRUE(self->imagePath.ends_with("\\hv_platform_tests")) << self->imagePath;

    EXPECT_TRUE(host.routes()) << "the routing table exists, even when it is empty";
}

TEST(ProcHostServicesLive, NamesResolveWithoutTheNetwork) {
    ProcHostServices host;
    EXPECT_EQ(host.resolveName("10.1.2.3"), std::vector<uint32_t>{0x0A010203});
    EXPECT_TRUE(host.resolveName("").empty());
    EXPECT_TRUE(host.resolveName(std::string("10.1.2.3\0.evil", 14)).empty());
}

TEST(ProcHostServicesLive, ProcessIdsThatSignalGroupsOrEveryoneAreRefused) {
    ProcHostServices host;
    // kill() reads 0 as this process group and -1 as every process: neither may be reached.
    for (uint32_t pid : {0u, uint32_t(INT_MAX) + 1, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
        // As a signed pid_t, INT_MAX + 1 and the two values near the top turn negative; 0xFFFFFFFE
        // becomes -2, which kill() takes as process group 2.
        EXPECT_FALSE(host.terminateProcess(pid)) << pid;
        EXPECT_FALSE(host.suspendProcess(pid)) << pid;
    }
}

TEST(ProcHostServicesLive, SuspendStopsAndTerminateEndsAChild) {
    // The child only sleeps, so any change in its state comes from the signals sent below.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;)
            ::pause();
    }
    ProcHostServices host;
    ASSERT_TRUE(host.suspendProcess(uint32_t(child)));
    int status = 0;
    // WUNTRACED makes waitpid() return for a stopped child too; without it the call would wait for
    // an exit that does not come.
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(status));

    ASSERT_TRUE(host.terminateProcess(uint32_t(child)));
    ::kill(child, SIGCONT); // a stopped process acts on SIGTERM only once it runs again
    // This wait also reaps the child, so no zombie is left behind.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

} // namespace
} // namespace hv
