#pragma once

// The client end of one framed Unix stream connection (see DeviceProtocol.h): it writes request
// frames, optionally with a file descriptor attached, and reads reply frames. Short reads and writes
// and interrupted calls are carried on; any other failure closes the connection for good.

#include "driver/DeviceProtocol.h"
#include "platform/LocalSocket.h"

#include <optional>
#include <string>
#include <vector>

namespace hv {

class FramedSocket {
public:
    FramedSocket() = default;
    ~FramedSocket();
    FramedSocket(const FramedSocket&) = delete;
    FramedSocket& operator=(const FramedSocket&) = delete;

    // Connects to a socket path; false when it does not exist, refuses, or is served by another user
    // (whose server would refuse this one anyway). connectError() then says why.
    bool connect(const std::string& path);
    const std::string& connectError() const { return m_connectError; }
    // Takes over an already connected descriptor (a socketpair end in tests).
    void adopt(int fd);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Writes one request frame; `descriptor` (when not -1) travels with its first byte.
    bool sendRequest(const RequestFrame& frame, int descriptor = -1);
    // Reads one whole reply frame, waiting for it.
    std::optional<ReplyFrame> receiveReply();
    // The same for a caller whose buffer holds `outputCapacity` bytes. A reply with more output is
    // read to its end and dropped, so that the next reply is read from its start: nothing comes back,
    // but the connection stays open.
    std::optional<ReplyFrame> receiveReply(uint32_t outputCapacity);
    // Reads whatever has arrived without waiting; a whole reply once it is complete. `broken` is set
    // when the connection failed (and is then closed).
    std::optional<ReplyFrame> pollReply(bool& broken);

private:
    bool readExact(uint8_t* into, size_t size);
    bool skipExact(size_t size);
    std::optional<ReplyFrame> takeCompleteReply(bool& broken);

    int m_fd = -1;
    std::string m_connectError;
    std::vector<uint8_t> m_pending; // bytes of a reply read without waiting, not yet complete
};

} // namespace hv
