#include "driver/FramedSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace hv {

std::string socketOwnerProblem(int fd, const std::string& path) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return "cannot tell who serves " + path + ": " + std::strerror(errno);
    // A server run by root may serve this user: root could stand in for any server anyway.
    if (peer.uid == getuid() || peer.uid == 0)
        return {};
    return path + " belongs to another user (uid " + std::to_string(peer.uid) + ")";
}

FramedSocket::~FramedSocket() {
    close();
}

bool FramedSocket::connect(const std::string& path) {
    close();
    m_connectError.clear();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        m_connectError = "socket path too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_connectError = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        m_connectError = "cannot connect to " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_connectError = socketOwnerProblem(fd, path);
    if (!m_connectError.empty()) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void FramedSocket::adopt(int fd) {
    close();
    m_fd = fd;
}

void FramedSocket::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_pending.clear();
}

bool FramedSocket::sendRequest(const RequestFrame& frame, int descriptor) {
    if (m_fd < 0)
        return false;
    if (writeAll(encodeRequest(frame), descriptor))
        return true;
    close();
    return false;
}

bool FramedSocket::writeAll(const std::vector<uint8_t>& bytes, int descriptor) {
    size_t done = 0;
    while (done < bytes.size()) {
        iovec part{const_cast<uint8_t*>(bytes.data() + done), bytes.size() - done};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (descriptor >= 0 && done == 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
        }
        ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool FramedSocket::readExact(uint8_t* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::recv(m_fd, into + done, size - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool FramedSocket::skipExact(size_t size) {
    uint8_t chunk[4096];
    while (size > 0) {
        const size_t part = std::min(size, sizeof chunk);
        if (!readExact(chunk, part))
            return false;
        size -= part;
    }
    return true;
}

std::optional<ReplyFrame> FramedSocket::receiveReply() {
    return receiveReply(kMaxFrameInput);
}

std::optional<ReplyFrame> FramedSocket::receiveReply(uint32_t outputCapacity) {
    if (m_fd < 0)
        return std::nullopt;
    // A reply half read without waiting is finished here, so no byte of the stream is lost.
    std::vector<uint8_t> bytes = std::move(m_pending);
    m_pending.clear();
    size_t have = bytes.size();
    bytes.resize(std::max(have, kReplyHeaderSize));
    if (have < kReplyHeaderSize && !readExact(bytes.data() + have, kReplyHeaderSize - have)) {
        close();
        return std::nullopt;
    }
    std::optional<size_t> total = replyFrameSize(bytes);
    if (!total || bytes.size() > *total) {
        close();
        return std::nullopt;
    }
    if (*total - kReplyHeaderSize > outputCapacity) {
        if (!skipExact(*total - bytes.size()))
            close();
        return std::nullopt;
    }
    have = bytes.size();
    bytes.resize(*total);
    if (!readExact(bytes.data() + have, *total - have)) {
        close();
        return std::nullopt;
    }
    std::optional<ReplyFrame> reply = decodeReply(bytes);
    if (!reply)
        close();
    return reply;
}

std::optional<ReplyFrame> FramedSocket::pollReply(bool& broken) {
    broken = false;
    if (m_fd < 0) {
        broken = true;
        return std::nullopt;
    }
    uint8_t chunk[4096];
    for (;;) {
        // Never read past the reply being assembled: what follows belongs to the next one.
        size_t want = sizeof(chunk);
        if (m_pending.size() >= kReplyHeaderSize) {
            std::optional<size_t> total = replyFrameSize(m_pending);
            if (!total)
                break;
            want = std::min(want, *total - m_pending.size());
        } else {
            want = kReplyHeaderSize - m_pending.size();
        }
        if (want == 0)
            break;
        ssize_t n = ::recv(m_fd, chunk, want, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return std::nullopt;
        if (n <= 0) {
            close();
            broken = true;
            return std::nullopt;
        }
        m_pending.insert(m_pending.end(), chunk, chunk + n);
    }
    return takeCompleteReply(broken);
}

std::optional<ReplyFrame> FramedSocket::takeCompleteReply(bool& broken) {
    std::optional<size_t> total = replyFrameSize(m_pending);
    if (!total) {
        close();
        broken = true;
        return std::nullopt;
    }
    if (m_pending.size() < *total)
        return std::nullopt;
    std::optional<ReplyFrame> reply = decodeReply(m_pending);
    m_pending.clear();
    if (!reply) {
        close();
        broken = true;
    }
    return reply;
}

} // namespace hv
