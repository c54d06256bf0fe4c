/*
 * Checks that SocketCookies, attached to a scratch cgroup, ties a socket's kernel cookie to the
 * process that used the socket, and that SocketOwners makes use of that record. The programs are
 * attached first, since they see only what happens afterwards; then a child enters the cgroup,
 * uses three sockets in three ways and reports their cookies and inodes, which the test looks up
 * and compares with the child's process id. The remaining tests need no cgroup: one tries a folder
 * that does not exist, the other feeds mount tables as text.
 */
#include "host/SocketCookies.h"

#include "HostFixtures.h"
#include "ScratchCgroup.h"
#include "host/SocketOwners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv::host {
namespace {

using test::ScratchCgroup;

// A failed call leaves 0, the same value a child reports when it could not enter the cgroup.
uint64_t cookieOf(int fd) {
    uint64_t cookie = 0;
    socklen_t length = sizeof(cookie);
    getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &length);
    return cookie;
}

// With port 0, bind() lets the kernel choose a free port.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// One socket of the child, as it reports it.
struct ChildSocket {
    // The cookie is the key of the kernel's record; the inode is what the descriptor links under
    // /proc show.
    uint64_t cookie = 0;
    uint64_t inode = 0;
};

// What the child does with each of its sockets, one per hook.
enum Use { Connected, Bound, SentTo, UseCount };

// A child in the scratch cgroup that opens a socket for each use and reports them (all zero when it
// could not enter the cgroup).
test::ReportingChild cgroupChild(ScratchCgroup& cgroup, uint16_t listenerPort) {
    return test::ReportingChild([&cgroup, listenerPort] {
        std::vector<ChildSocket> sockets(UseCount);
        // Entering comes before any socket is opened, because the kernel picks the programs to run
        // by the cgroup a socket was created in.
        if (!cgroup.enter())
            return test::bytesOf(sockets);
        const sockaddr_in listener = loopback(listenerPort), any = loopback(0), discard = loopback(9);
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        // Nobody accepts this connection: the kernel completes it from the listener's backlog, so
        // the child does not wait for the test.
        [[maybe_unused]] int c = connect(tcp, reinterpret_cast<const sockaddr*>(&listener), sizeof(listener));
        const int bound = ::socket(AF_INET, SOCK_DGRAM, 0);
        [[maybe_unused]] int b = bind(bound, reinterpret_cast<const sockaddr*>(&any), sizeof(any));
        const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The socket is neither bound nor connected beforehand, so that sending is the only use
        // that can have recorded it. Port 9 needs no listener, as a datagram leaves all the same.
        [[maybe_unused]] ssize_t n =
            sendto(sender, "x", 1, 0, reinterpret_cast<const sockaddr*>(&discard), sizeof(discard));
        sockets[Connected] = {cookieOf(tcp), test::inodeOf(tcp)};
        sockets[Bound] = {cookieOf(bound), test::inodeOf(bound)};
        sockets[SentTo] = {cookieOf(sender), test::inodeOf(sender)};
        return test::bytesOf(sockets);
    });
}

class SocketCookiesTest : public ::testing::Test {
protected:
    // The cgroup member is constructed before SetUp() runs, so its error text is ready here; a
    // skip at this point keeps the test's body from running.
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "skipped, not passed: attaching BPF programs to a cgroup needs root";
        if (m_cgroup.folder().empty())
            GTEST_SKIP() << "skipped, not passed: " << m_cgroup.error();
    }
    // As a member it outlives the locals of the test's body, so its folder is removed only after
    // the programs are detached.
    ScratchCgroup m_cgroup;
};

// The kernel records the process that connected, bound or sent from each socket of the cgroup's
// processes, and nobody else's; the socket index reads that process first; nothing stays attached.
TEST_F(SocketCookiesTest, TheKernelRecordsTheProcessThatUsedEachSocketOfTheCgroupOnly) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof(a);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    {
        // The inner scope ends `cookies` before the final check that nothing stayed attached.
        // `owners` holds a pointer to it and is declared later, so it is destroyed first.
        SocketCookies cookies;
        const std::string error = cookies.attach(m_cgroup.folder());
        // This must match the text attach() returns word for word, or a build without the programs
        // fails here and is not skipped.
        if (error == "this build carries no BPF programs")
            GTEST_SKIP() << "skipped, not passed: " << error;
        ASSERT_EQ(error, "");
        EXPECT_EQ(SocketCookies::attachedPrograms(m_cgroup.folder()), 6u);

        test::ReportingChild child = cgroupChild(m_cgroup, ntohs(a.sin_port));
        ASSERT_GT(child.pid(), 0);
        for (Use use : {Connected, Bound, SentTo}) {
            SCOPED_TRACE(use);
            ASSERT_NE(child.reported<ChildSocket>(use).cookie, 0u) << "the child could not enter the cgroup";
            EXPECT_EQ(cookies.processOf(child.reported<ChildSocket>(use).cookie), uint32_t(child.pid()));
        }
        // This process is outside the cgroup: its sockets are not recorded.
        const int mine = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The same kind of bind as the child's second socket, so that only the cgroup makes the
        // difference.
        sockaddr_in any = loopback(0);
        ASSERT_EQ(bind(mine, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
        EXPECT_FALSE(cookies.processOf(cookieOf(mine)));
        close(mine);

        SocketOwners owners;
        owners.useSocketCookies(&cookies);
        const ChildSocket tcp = child.reported<ChildSocket>(Connected);
        EXPECT_EQ(owners.ownerOf(tcp.inode, getuid(), tcp.cookie), uint32_t(child.pid()));
        // A fresh SocketOwners has an empty index, so its first question has to read folders, and
        // the count shows that the cookie led that read.
        EXPECT_EQ(owners.stats().cookieScans, 1u);
        // A packet leaving the socket is the recorded process's without any folder read; one
        // arriving is the holder's, as read from the folders.
        const ChildSocket bound = child.reported<ChildSocket>(Bound);
        EXPECT_EQ(owners.ownerOfPacket({bound.inode, getuid(), bound.cookie}, true), uint32_t(child.pid()));
        EXPECT_EQ(owners.stats().recordedSenders, 1u);
        EXPECT_EQ(owners.ownerOfPacket({bound.inode, getuid(), bound.cookie}, false), uint32_t(child.pid()));
        // The process named is the same as before, so only the unchanged count shows that the
        // arriving packet was not answered from the record.
        EXPECT_EQ(owners.stats().recordedSenders, 1u);
    }
    EXPECT_EQ(SocketCookies::attachedPrograms(m_cgroup.folder()), 0u) << "programs stayed attached";
    close(listener);
}

TEST(SocketCookies, AFolderThatIsNoCgroupIsRefusedAndNothingIsAttached) {
    SocketCookies cookies;
    EXPECT_NE(cookies.attach("/nonexistent-cgroup-folder"), "");
    EXPECT_FALSE(cookies.attached());
    // A lookup with nothing attached gives no process.
    EXPECT_FALSE(cookies.processOf(1));
}

TEST(SocketCookies, TheVersion2HierarchyIsFoundInTheMountTable) {
    // In a mount table line the fourth field is the part of the hierarchy that is mounted, the
    // fifth is where, and the type follows the lone "-", since optional fields such as "shared:4"
    // may stand before it. "/user.slice" as the fourth field means the hierarchy's root is out of
    // reach, so the answer is empty although the type matches. The damaged line ends before its
    // mount point.
    const struct {
        const char* name;
        const char* mountInfo;
        const char* expected;
    } cases[] = {
        {"unified only", "30 1 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n",
         "/sys/fs/cgroup"},
        {"beside version 1",
         "25 1 0:21 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
         "26 25 0:22 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
         "27 25 0:23 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
         "/sys/fs/cgroup/unified"},
        {"a cgroup namespace's part only", "40 1 0:26 /user.slice /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
         ""},
        {"none", "22 1 0:20 / /proc rw - proc proc rw\n", ""},
        {"damaged line", "27 25 0:23 /\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cgroup2Mount(c.mountInfo), c.expected) << c.name;
}

} // namespace
} // namespace hv::host
