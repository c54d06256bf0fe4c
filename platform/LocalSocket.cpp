/*
 * Connects Unix stream sockets and moves bytes over them through plain file descriptors. Both
 * connect functions fill the address with the same helper and hand an open descriptor to the
 * caller, who has to close it. sendAll loops until the whole span is gone, while sendSome and
 * receiveSome make one transfer and share one translation of its result.
 */
#include "platform/LocalSocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace hv {

namespace {

static_assert(kMaxLocalSocketPath + 1 == sizeof(sockaddr_un::sun_path));

// False when the path does not fit; the address is left zeroed then.
bool fillAddress(sockaddr_un& address, const char* path, size_t length) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (length > kMaxLocalSocketPath)
        return false;
    // No terminator is copied: the zeroed address supplies it, even for a path of the full 107
    // bytes.
    std::memcpy(address.sun_path, path, length);
    return true;
}

// Reads errno, so it must run straight after the system call. A receive into an empty span also
// returns 0, so Closed tells of the other end only when the span had room.
Transferred transferred(ssize_t n) {
    if (n > 0)
        return {Transfer::Done, size_t(n)};
    if (n == 0)
        return {Transfer::Closed, 0};
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return {Transfer::WouldWait, 0};
    return {Transfer::Failed, 0};
}

} // namespace

int connectLocalSocket(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (!fillAddress(address, path.c_str(), path.size())) {
        error = "socket path too long: " + path;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return -1;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // The text is built before the close, which may overwrite errno.
        error = "cannot connect to " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int connectLocalSocketNow(const char* path) {
    sockaddr_un address;
    if (!fillAddress(address, path, std::strlen(path)))
        return -1;
    // SOCK_NONBLOCK is set at creation, so that connect fails instead of waiting when the server's
    // queue is full.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string socketOwnerProblem(int fd, const std::string& path) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return "cannot tell who serves " + path + ": " + std::strerror(errno);
    if (peer.uid == getuid() || peer.uid == 0)
        return {};
    return path + " belongs to another user (uid " + std::to_string(peer.uid) + ")";
}

// An empty span returns true without any call, so a descriptor needs at least one byte to travel
// with.
bool sendAll(int fd, std::span<const uint8_t> bytes, int descriptor) {
    size_t done = 0;
    while (done < bytes.size()) {
        iovec part{const_cast<uint8_t*>(bytes.data() + done), bytes.size() - done};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // If 4 of 10 bytes go out, done is 4 and the next call sends the other 6 without the
        // descriptor, so the peer receives it once. An interrupted call leaves done at 0 and
        // attaches it again.
        if (descriptor >= 0 && done == 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
        }
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

Transferred sendSome(int fd, std::span<const uint8_t> bytes, bool wait) {
    // MSG_DONTWAIT holds for this call only; with `wait` true, a descriptor that is itself
    // non-blocking can still give WouldWait.
    const int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
    for (;;) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), flags);
        if (n < 0 && errno == EINTR)
            continue;
        return transferred(n);
    }
}

Transferred receiveSome(int fd, std::span<uint8_t> into, bool wait) {
    const int flags = wait ? 0 : MSG_DONTWAIT;
    for (;;) {
        const ssize_t n = ::recv(fd, into.data(), into.size(), flags);
        if (n < 0 && errno == EINTR)
            continue;
        return transferred(n);
    }
}

void closeSocket(int fd) {
    ::close(fd);
}

} // namespace hv
