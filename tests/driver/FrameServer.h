#pragma once

// The device side of a framed connection, for tests: a thread that reads request frames (with any
// descriptor passed along) from one end of a socket pair and answers each through a handler. Replies
// go out through the platform's sendAll, which the tests use to play the device's side too.

#include "driver/DeviceProtocol.h"
#include "platform/LocalSocket.h"
#include "support/UnixListener.h"

#include <functional>
#include <string>
#include <thread>

namespace hv::test {

// Reads exactly `size` bytes, collecting a descriptor passed with them into `descriptor`.
bool receiveExact(int fd, uint8_t* into, size_t size, int* descriptor);
// Reads one request frame; nothing at end of stream.
std::optional<RequestFrame> receiveRequest(int fd, int* descriptor);

class FrameServer {
public:
    // The handler answers a request; returning nothing makes the server hang up instead.
    using Handler = std::function<std::optional<ReplyFrame>(const RequestFrame&, int descriptor)>;

    // With `byteByByte`, replies are written one byte at a time so the client meets short reads.
    explicit FrameServer(Handler handler, bool byteByByte = false);
    // A server on a listening socket: it accepts one connection and then serves it.
    FrameServer(int listeningFd, Handler handler);
    ~FrameServer();

    // The client's end of the pair; the caller owns it from now on.
    int takeClientEnd();

private:
    void serve(int fd);

    Handler m_handler;
    bool m_byteByByte = false;
    int m_serverEnd = -1;
    int m_clientEnd = -1;
    std::thread m_thread;
};

} // namespace hv::test
