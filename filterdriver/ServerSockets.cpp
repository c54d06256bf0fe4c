/*
 * Sets up a driver host's Unix sockets and decides which peers may use them.
 * prepareRuntimeDirectory comes first, since binding a socket needs its folder to exist; listenAt
 * then gives a listening descriptor, and acceptConnection takes one peer from it per call.
 * Descriptors returned to the caller are the caller's to close, while those of failed or refused
 * attempts are closed here. No state is shared between the calls.
 */
#include "filterdriver/ServerSockets.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace hv::filterdriver {

namespace {

// The terminating zero must fit as well: with the 108-byte sun_path of Linux, a path of 107
// characters is taken and one of 108 refused.
bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a server still accepts connections at `path`.
bool somebodyListens(const sockaddr_un& address) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool answered = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(probe);
    return answered;
}

} // namespace

std::string deviceSocketPath(const std::string& runtimeDir) {
    return runtimeDir + "/nvlhv6.sock";
}
std::string hostSocketPath(const std::string& runtimeDir) {
    return runtimeDir + "/host.sock";
}
std::string controlSocketPath(const std::string& runtimeDir) {
    return runtimeDir + "/sim-control.sock";
}

namespace {

// Makes one folder 0700 for `owner`; a folder made by root for another user is handed to that user.
std::string makePrivateFolder(const std::string& path, uid_t owner) {
    if (mkdir(path.c_str(), 0700) == 0) {
        // Only a folder made on behalf of another user needs handing over; gid_t(-1) leaves its
        // group as it is.
        if (owner != geteuid() && chown(path.c_str(), owner, gid_t(-1)) != 0)
            return "cannot hand " + path + " to its user: " + std::strerror(errno);
        return {};
    }
    // An existing entry counts as success here whatever it is; prepareRuntimeDirectory checks the
    // type and owner of the final folder afterwards.
    if (errno != EEXIST)
        return "cannot create " + path + ": " + std::strerror(errno);
    return {};
}

} // namespace

std::string prepareRuntimeDirectory(const std::string& path, uid_t owner) {
    const size_t slash = path.find_last_of('/');
    // At most one missing parent is made: for /a/b/c with /a missing too, creating /a/b fails and
    // that error is returned. A path directly under the root, or without a slash, skips this step.
    if (slash != std::string::npos && slash > 0) {
        struct stat parent {};
        if (stat(path.substr(0, slash).c_str(), &parent) != 0)
            if (std::string error = makePrivateFolder(path.substr(0, slash), owner); !error.empty())
                return error;
    }
    if (std::string error = makePrivateFolder(path, owner); !error.empty())
        return error;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link to a folder is refused.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return path + " is not a folder";
    if (st.st_uid != owner)
        return path + " belongs to another user";
    // Needed for a new folder too, because the umask can take bits away from the mode given to
    // mkdir.
    if ((st.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0)
        return "cannot restrict " + path + ": " + std::strerror(errno);
    return {};
}

int listenAt(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (!fillAddress(path, address)) {
        error = "socket path too long: " + path;
        return -1;
    }
    struct stat st {};
    // bind fails on a path that exists, so a dead socket file has to go first. Anything that is
    // not a socket is left alone and reported.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || somebodyListens(address)) {
            error = S_ISSOCK(st.st_mode) ? "a driver host is already running at " + path
                                         : path + " is in the way";
            return -1;
        }
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 16) != 0) {
        error = "cannot listen at " + path + ": " + std::strerror(errno);
        // The message above is built before this close, which could change errno.
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

int acceptSameUser(int listenFd) {
    return acceptPeer(listenFd, ServerAccess{});
}

int acceptPeer(int listenFd, const ServerAccess& access) {
    return acceptConnection(listenFd, access).fd;
}

AcceptResult acceptConnection(int listenFd, const ServerAccess& access) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // errno is saved at once and returned with the status, because NoneWaiting stands for
        // every other failure as well: an empty queue (EAGAIN) and a peer that gave up early
        // (ECONNABORTED) look the same without it.
        const int error = errno;
        const bool exhausted = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
        return {exhausted ? AcceptStatus::Exhausted : AcceptStatus::NoneWaiting, -1, error};
    }
    ucred peer{};
    socklen_t length = sizeof(peer);
    // The kernel supplies these credentials, not the peer. If they cannot be read the peer is
    // refused like a stranger.
    const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    if (!known || !(peer.uid == access.user || (access.admitRoot && peer.uid == 0))) {
        close(fd);
        return {AcceptStatus::Refused, -1, 0};
    }
    return {AcceptStatus::Accepted, fd, 0};
}

} // namespace hv::filterdriver
