/*
 * Moves request and reply frames over one descriptor that the object owns and closes. A reply is
 * collected either by waiting for it or piece by piece through polling; both go through m_pending,
 * so a reply begun by polling can be finished by a waiting read. When a failure leaves the
 * position in the stream unknown, the descriptor is closed, because later bytes could no longer be
 * matched to frames.
 */
#include "driver/FramedSocket.h"

#include <algorithm>
#include <string>

namespace hv {

FramedSocket::~FramedSocket() {
    close();
}

bool FramedSocket::connect(const std::string& path) {
    close();
    m_connectError.clear();
    const int fd = connectLocalSocket(path, m_connectError);
    if (fd < 0)
        return false;
    // The owner is checked while the descriptor is still local, so isOpen() never reports a
    // connection that was turned down.
    m_connectError = socketOwnerProblem(fd, path);
    if (!m_connectError.empty()) {
        closeSocket(fd);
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
        closeSocket(m_fd);
    m_fd = -1;
    // Bytes of a half-read reply belong to the old stream; kept, they would be put in front of the
    // first reply on the next one.
    m_pending.clear();
}

bool FramedSocket::sendRequest(const RequestFrame& frame, int descriptor) {
    if (m_fd < 0)
        return false;
    if (sendAll(m_fd, encodeRequest(frame), descriptor))
        return true;
    // Part of the frame may already be out, and the peer would take a following request for the
    // rest of it.
    close();
    return false;
}

bool FramedSocket::readExact(uint8_t* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        const Transferred got = receiveSome(m_fd, {into + done, size - done}, true);
        if (got.status != Transfer::Done)
            return false;
        done += got.size;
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
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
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
    // The capacity counts output bytes only, without the header. Polling may already have taken
    // some of the output, so just the remainder is skipped: with 10 of 50 output bytes in hand, 40
    // are left to drop.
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
            // An unusable header leaves the loop as well; takeCompleteReply() meets it again,
            // closes the connection and sets broken.
            if (!total)
                break;
            want = std::min(want, *total - m_pending.size());
        } else {
            want = kReplyHeaderSize - m_pending.size();
        }
        if (want == 0)
            break;
        const Transferred got = receiveSome(m_fd, {chunk, want}, false);
        // What has come so far stays in m_pending, and the next call carries on from there.
        if (got.status == Transfer::WouldWait)
            return std::nullopt;
        if (got.status != Transfer::Done) {
            close();
            broken = true;
            return std::nullopt;
        }
        m_pending.insert(m_pending.end(), chunk, chunk + got.size);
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
