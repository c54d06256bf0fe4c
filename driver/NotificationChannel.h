#pragma once

// The driver's notification read: a second connection to the device socket on which one read
// request (0x222046) is outstanding at a time. The connection's descriptor becomes readable when the
// driver answers; the event loop watches it and then collects the record without waiting.

#include "driver/FramedSocket.h"

#include <array>
#include <optional>
#include <string>

namespace hv {

using NotificationBytes = std::array<uint8_t, kNotificationSize>;

class NotificationChannel {
public:
    NotificationChannel() = default;
    explicit NotificationChannel(std::string socketPath) : m_socketPath(std::move(socketPath)) {}

    bool open();
    void adopt(int fd);
    void close();
    bool isOpen() const { return m_socket.isOpen(); }

    // Sends one read request. Refused (false) while a read is outstanding or the channel is closed.
    bool issueRead();
    bool readOutstanding() const { return m_outstanding; }
    // The descriptor to watch for readability; -1 once the channel is closed (it never signals then).
    int fd() const { return m_socket.fd(); }
    // Collects the answer to the outstanding read without waiting. Nothing while it is incomplete
    // (the read stays outstanding), and nothing when the driver refused the read or the connection
    // broke (the read is over; a broken channel is closed).
    std::optional<NotificationBytes> completeRead();

private:
    std::string m_socketPath;
    FramedSocket m_socket;
    bool m_outstanding = false;
};

} // namespace hv
