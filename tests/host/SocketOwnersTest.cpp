#include "host/SocketOwners.h"

#include "HostFixtures.h"
#include "host/SocketDiag.h"
#include "support/TempDir.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace hv::host {
namespace {

using test::inodeOf;

// A child process that opens a socket after it was forked and reports its inode.
test::ReportingChild socketChild() {
    return test::ReportingChild([] {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        return test::bytesOf(std::vector<uint64_t>{inodeOf(s)});
    });
}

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
    // Once the kernel's order for UDP is learned it is asked first, for either direction.
    for (int round = 0; round < 2; ++round) {
        const auto found = diag.find(datagram, false);
        ASSERT_TRUE(found) << "round " << round;
        EXPECT_EQ(found->inode, inodeOf(udp));
        PacketHeaders arriving =
            *parsePacketHeaders(test::tcpPacket({0x7F000001, 9}, test::localEnd(udp), 0, 17));
        const auto received = diag.find(arriving, true);
        ASSERT_TRUE(received) << "round " << round;
        EXPECT_EQ(received->inode, inodeOf(udp));
    }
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
    test::ReportingChild child = socketChild();
    ASSERT_GT(child.pid(), 0);
    const uint64_t inode = child.reported<uint64_t>();
    ASSERT_NE(inode, 0u);
    EXPECT_EQ(owners.ownerOf(inode, getuid()), uint32_t(child.pid()));
    EXPECT_EQ(owners.parentOf(uint32_t(child.pid())), uint32_t(getpid()));
    child.end();
    if (!connector)
        GTEST_SKIP() << "the process connector needs root in the first network namespace: the "
                        "index's forgetting of ended processes is not checked";
    // The exit reaches the index through the connector: wait for the event, not for a time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (owners.ownerOf(inode, getuid()) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{owners.connectorFd(), POLLIN, 0};
        if (poll(&p, 1, 1000) > 0)
            owners.onConnectorReadable();
    }
    EXPECT_FALSE(owners.ownerOf(inode, getuid()));
}

// A process folder made up in a temporary directory: each process has descriptor links as the
// kernel writes them ("socket:[INODE]", or a file's path), an image link and a stat line.
class MadeUpProcesses {
public:
    std::string root() const { return m_dir.path(); }
    void setDescriptor(uint32_t pid, uint32_t fd, const std::string& target) {
        const std::filesystem::path link = fdFolder(pid) / std::to_string(fd);
        std::filesystem::remove(link);
        std::filesystem::create_symlink(target, link);
    }
    void setSocket(uint32_t pid, uint32_t fd, uint64_t inode) {
        setDescriptor(pid, fd, "socket:[" + std::to_string(inode) + "]");
    }
    void close(uint32_t pid, uint32_t fd) { std::filesystem::remove(fdFolder(pid) / std::to_string(fd)); }
    void setImage(uint32_t pid, const std::string& path) {
        const std::filesystem::path exe = folder(pid) / "exe";
        std::filesystem::remove(exe);
        std::filesystem::create_symlink(path, exe);
    }

private:
    std::filesystem::path folder(uint32_t pid) const {
        const std::filesystem::path f = std::filesystem::path(m_dir.path()) / std::to_string(pid);
        if (!std::filesystem::exists(f / "fd")) {
            std::filesystem::create_directories(f / "fd");
            std::ofstream(f / "stat") << pid << " (made-up) S 1 " << pid << " " << pid
                                      << " 0 -1 0 0 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0\n";
        }
        return f;
    }
    std::filesystem::path fdFolder(uint32_t pid) const { return folder(pid) / "fd"; }

    hv::test::TempDir m_dir;
};

// The index follows what each descriptor holds now: a number taken again by another socket, a
// socket passed to another process, a closed descriptor and a socket at descriptor 0 (as a
// program started by inetd holds it).
TEST(SocketOwners, TheIndexFollowsDescriptorsClosedReusedAndPassedOn) {
    MadeUpProcesses procs;
    procs.setDescriptor(100, 0, "/dev/null");
    procs.setSocket(100, 3, 1000);
    procs.setSocket(100, 4, 1001);
    procs.setSocket(200, 0, 2000);
    SocketOwners owners(procs.root());
    const std::optional<uint32_t> uid = getuid();

    EXPECT_EQ(owners.ownerOf(1001, uid), 100u);
    EXPECT_EQ(owners.ownerOf(2000, uid), 200u) << "a socket at descriptor 0";
    EXPECT_EQ(owners.ownerOf(1000, uid), 100u);
    EXPECT_GE(owners.stats().indexHits, 1u) << "the folder read for 1001 held 1000 too";

    // Descriptor 3 is closed and taken again by a new socket; the old one went to process 200.
    procs.setSocket(100, 3, 3000);
    procs.setSocket(200, 5, 1000);
    EXPECT_EQ(owners.ownerOf(3000, uid), 100u);
    EXPECT_EQ(owners.ownerOf(1000, uid), 200u);

    // A closed descriptor is nobody's socket any more, whatever the index read before.
    procs.close(100, 4);
    EXPECT_FALSE(owners.ownerOf(1001, uid));
    procs.setDescriptor(100, 3, "/tmp/a-file");
    EXPECT_FALSE(owners.ownerOf(3000, uid));
    EXPECT_EQ(owners.ownerOf(1000, uid), 200u);
    // A descriptor that held a file is read last, but read.
    procs.setSocket(100, 0, 4000);
    EXPECT_EQ(owners.ownerOf(4000, uid), 100u);
}

// A socket two processes hold (a server and its worker) stays found when the one the index named
// closes its descriptor: the other holder is read and named, although its descriptor is unchanged.
TEST(SocketOwners, ASharedSocketIsTheOtherHoldersWhenTheFirstClosesIt) {
    MadeUpProcesses procs;
    procs.setSocket(100, 7, 5000);
    procs.setSocket(300, 4, 5000);
    SocketOwners owners(procs.root());
    const std::optional<uint32_t> uid = getuid();
    ASSERT_TRUE(owners.ownerOf(5000, uid));
    ASSERT_FALSE(owners.ownerOf(9999, uid)); // every folder is read to its end
    EXPECT_EQ(owners.ownerOf(5000, uid), 100u) << "a shared socket is the lowest process's";

    procs.close(100, 7);
    EXPECT_EQ(owners.ownerOf(5000, uid), 300u);
    EXPECT_EQ(owners.ownerOf(5000, uid), 300u);
}

// Without the process connector nothing says a process ran another program: the image is read
// once per question and again for the next one.
TEST(SocketOwners, WithoutTheProcessConnectorTheImageIsReadAgainForEachQuestion) {
    MadeUpProcesses procs;
    procs.setSocket(100, 3, 1000);
    procs.setImage(100, "/usr/bin/first");
    SocketOwners owners(procs.root());
    owners.beginQuestion();
    ASSERT_EQ(owners.ownerOf(1000, getuid()), 100u);
    const std::string first = owners.pathOf(100);
    EXPECT_NE(first.find("first"), std::string::npos) << first;
    EXPECT_EQ(owners.parentOf(100), 1u);

    procs.setImage(100, "/usr/bin/second");
    EXPECT_EQ(owners.pathOf(100), first) << "one question sees one image";
    owners.beginQuestion();
    EXPECT_NE(owners.pathOf(100).find("second"), std::string::npos) << owners.pathOf(100);
}

} // namespace
} // namespace hv::host
