#include "host/SocketOwners.h"

#include "HostFixtures.h"
#include "host/SocketDiag.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace hv::host {
namespace {

uint64_t inodeOf(int fd) {
    struct stat st {};
    fstat(fd, &st);
    return st.st_ino;
}

// A child process that opens a socket after it was forked, says the socket's inode, and lives until
// the test closes its pipe.
class SocketChild {
public:
    SocketChild() {
        int toParent[2], toChild[2];
        if (pipe2(toParent, O_CLOEXEC) != 0 || pipe2(toChild, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(toChild[1]);
            close(toParent[0]);
            const int s = socket(AF_INET, SOCK_DGRAM, 0);
            const uint64_t inode = inodeOf(s);
            [[maybe_unused]] auto w = write(toParent[1], &inode, sizeof(inode));
            char c;
            [[maybe_unused]] auto r = read(toChild[0], &c, 1);
            _exit(0);
        }
        close(toParent[1]);
        close(toChild[0]);
        m_release = toChild[1];
        [[maybe_unused]] auto r = read(toParent[0], &m_inode, sizeof(m_inode));
        close(toParent[0]);
    }
    ~SocketChild() { end(); }
    void end() {
        if (m_release >= 0)
            close(m_release);
        m_release = -1;
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    pid_t pid() const { return m_pid; }
    uint64_t inode() const { return m_inode; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    uint64_t m_inode = 0;
};

TEST(SocketOwners, SocketDiagnosticsFindTheSocketOfATcpPacketAndOfAUdpOne) {
    test::LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    SocketDiag diag;
    ASSERT_TRUE(diag.isOpen());
    PacketHeaders syn =
        *parsePacketHeaders(test::tcpPacket(test::localEnd(pair.client), test::localEnd(pair.listener)));
    const auto outbound = diag.find(syn, false);
    ASSERT_TRUE(outbound);
    EXPECT_EQ(outbound->inode, inodeOf(pair.client));
    EXPECT_EQ(outbound->uid, getuid());
    EXPECT_NE(outbound->cookie, 0u);
    // The same packet arriving: its local end is the accepted socket.
    const auto inbound = diag.find(syn, true);
    ASSERT_TRUE(inbound);
    EXPECT_EQ(inbound->inode, inodeOf(pair.server));

    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    PacketHeaders datagram =
        *parsePacketHeaders(test::tcpPacket(test::localEnd(udp), {0x7F000001, 9}, 0, 17));
    const auto found = diag.find(datagram, false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->inode, inodeOf(udp));
    close(udp);

    PacketHeaders nobody = *parsePacketHeaders(test::tcpPacket({0x0A000001, 1}, {0x0A000002, 2}));
    EXPECT_FALSE(diag.find(nobody, false));
}

TEST(SocketOwners, FindsTheProcessOfASocketAndThenAnswersFromItsIndex) {
    test::LoopbackPair pair;
    SocketOwners owners;
    const bool connector = owners.listenToProcesses();
    EXPECT_EQ(owners.ownerOf(inodeOf(pair.client), getuid()), uint32_t(getpid()));
    EXPECT_EQ(owners.ownerOf(inodeOf(pair.listener), getuid()), uint32_t(getpid()));
    if (connector) {
        EXPECT_GE(owners.stats().indexHits, 1u) << "the second socket was read with the first";
    }
    EXPECT_FALSE(owners.ownerOf(0xFFFFFFFFFFull, getuid()));
}

TEST(SocketOwners, ASocketOpenedByANewProcessIsThatProcesss) {
    SocketOwners owners;
    const bool connector = owners.listenToProcesses();
    SocketChild child;
    ASSERT_GT(child.pid(), 0);
    ASSERT_NE(child.inode(), 0u);
    EXPECT_EQ(owners.ownerOf(child.inode(), getuid()), uint32_t(child.pid()));
    EXPECT_EQ(owners.parentOf(uint32_t(child.pid())), uint32_t(getpid()));
    child.end();
    if (!connector)
        GTEST_SKIP() << "the process connector needs root in the first network namespace: the "
                        "index's forgetting of ended processes is not checked";
    // The exit reaches the index through the connector: wait for the event, not for a time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (owners.ownerOf(child.inode(), getuid()) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{owners.connectorFd(), POLLIN, 0};
        if (poll(&p, 1, 1000) > 0)
            owners.onConnectorReadable();
    }
    EXPECT_FALSE(owners.ownerOf(child.inode(), getuid()));
}

} // namespace
} // namespace hv::host
