#include "filterdriver/ServerSockets.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv::filterdriver {
namespace {

constexpr uid_t kDesktopUser = 65534; // nobody: a user that is not the one running the test
constexpr uid_t kOtherUser = 65533;

// Connects to `path` from a child process running as `uid`; true when the server kept the
// connection (answered the one byte the child sends with one of its own).
bool connectsAs(uid_t uid, const std::string& path, int listenFd, const ServerAccess& access) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(uid) != 0 || setuid(uid) != 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
            _exit(3);
        char c = 'x';
        if (write(fd, &c, 1) != 1)
            _exit(4);
        _exit(read(fd, &c, 1) == 1 ? 0 : 1);
    }
    pollfd p{listenFd, POLLIN, 0};
    poll(&p, 1, 30000);
    const int accepted = acceptPeer(listenFd, access);
    if (accepted >= 0) {
        // The accepted socket does not block: wait for the child's byte before reading it.
        pollfd in{accepted, POLLIN, 0};
        poll(&in, 1, 30000);
        char c;
        if (read(accepted, &c, 1) == 1) [[maybe_unused]]
            auto w = write(accepted, &c, 1);
        close(accepted);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ServerAccess, RootMakesTheRuntimeFolderForItsUserAndAdmitsOnlyThatUserAndRoot) {
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped, not passed: serving another user's folder needs root";
    test::TempDir root;
    chmod(root.path().c_str(), 0755);
    const std::string userFolder = root.file("user");
    const std::string runtime = userFolder + "/halvane";
    ASSERT_EQ(prepareRuntimeDirectory(runtime, kDesktopUser), "");
    for (const std::string& folder : {userFolder, runtime}) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kDesktopUser) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    // A folder of another user is never taken over.
    EXPECT_NE(prepareRuntimeDirectory(runtime, kOtherUser).find("belongs to another user"),
              std::string::npos);

    ServerAccess access;
    access.user = kDesktopUser;
    access.admitRoot = true;
    // The socket lies where the user can reach it: in a folder open to the test's users.
    const std::string path = root.file("device.sock");
    std::string error;
    const int listenFd = listenAt(path, error);
    ASSERT_GE(listenFd, 0) << error;
    chmod(path.c_str(), 0777);
    EXPECT_TRUE(connectsAs(kDesktopUser, path, listenFd, access));
    EXPECT_TRUE(connectsAs(0, path, listenFd, access));
    EXPECT_FALSE(connectsAs(kOtherUser, path, listenFd, access));
    close(listenFd);
}

} // namespace
} // namespace hv::filterdriver
