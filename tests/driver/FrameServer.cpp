/*
 * Plays the device side of a framed connection: one thread reads a request, hands it to the
 * handler with the descriptor that came along, and writes the reply before it reads the next.
 * receiveRequest takes the header first, because the header tells how long the frame is. The loop
 * ends when a request cannot be read, a write fails or the handler declines to answer, and the
 * destructor waits for that.
 */
#include "FrameServer.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace hv::test {

bool receiveExact(int fd, uint8_t* into, size_t size, int* descriptor) {
    size_t done = 0;
    while (done < size) {
        iovec part{into + done, size - done};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed its end; before the wanted bytes are complete that counts as
        // failure, like an error.
        if (n <= 0)
            return false;
        for (cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
            if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS && descriptor)
                std::memcpy(descriptor, CMSG_DATA(h), sizeof(int));
        }
        done += size_t(n);
    }
    return true;
}

std::optional<RequestFrame> receiveRequest(int fd, int* descriptor) {
    std::vector<uint8_t> bytes(kFrameHeaderSize);
    if (!receiveExact(fd, bytes.data(), bytes.size(), descriptor))
        return std::nullopt;
    std::optional<size_t> total = requestFrameSize(bytes);
    if (!total)
        return std::nullopt;
    bytes.resize(*total);
    // For a frame that is all header, zero bytes are left and receiveExact succeeds without
    // touching the socket.
    if (!receiveExact(fd, bytes.data() + kFrameHeaderSize, *total - kFrameHeaderSize, descriptor))
        return std::nullopt;
    return decodeRequest(bytes);
}

FrameServer::FrameServer(Handler handler, bool byteByByte)
    : m_handler(std::move(handler)), m_byteByByte(byteByByte) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    m_serverEnd = pair[0];
    m_clientEnd = pair[1];
    m_thread = std::thread([this] { serve(m_serverEnd); });
}

FrameServer::FrameServer(int listeningFd, Handler handler) : m_handler(std::move(handler)) {
    m_thread = std::thread([this, listeningFd] {
        int fd = ::accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        m_serverEnd = fd;
        serve(fd);
    });
}

FrameServer::~FrameServer() {
    // The client's end is closed by now (or never taken); the server sees the end of the stream.
    if (m_clientEnd >= 0)
        ::close(m_clientEnd);
    // The join must come before the close below: the thread still reads from m_serverEnd, and with
    // a listening socket it is also the one that sets it.
    if (m_thread.joinable())
        m_thread.join();
    if (m_serverEnd >= 0)
        ::close(m_serverEnd);
}

int FrameServer::takeClientEnd() {
    int fd = m_clientEnd;
    m_clientEnd = -1;
    return fd;
}

void FrameServer::serve(int fd) {
    for (;;) {
        int descriptor = -1;
        std::optional<RequestFrame> request = receiveRequest(fd, &descriptor);
        if (!request)
            return;
        std::optional<ReplyFrame> reply = m_handler(*request, descriptor);
        // The handler only borrows the descriptor, so one that wants to keep it must duplicate it
        // during the call.
        if (descriptor >= 0)
            ::close(descriptor);
        // The shutdown lets the client see the end of the stream at once, while the descriptor
        // itself stays open until the destructor closes it.
        if (!reply) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        std::vector<uint8_t> bytes = encodeReply(*reply);
        if (!m_byteByByte) {
            if (!hv::sendAll(fd, bytes))
                return;
            continue;
        }
        for (uint8_t b : bytes)
            if (!hv::sendAll(fd, std::span<const uint8_t>(&b, 1)))
                return;
    }
}

} // namespace hv::test
