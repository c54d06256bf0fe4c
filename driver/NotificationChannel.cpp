/*
 * Keeps at most one notification read in flight on a connection of its own. issueRead() sends it,
 * completeRead() polls for the answer, and m_outstanding ties the two together; it is reset
 * whenever the connection changes, as the old answer cannot arrive on a new one.
 */
#include "driver/NotificationChannel.h"

#include "driver/DriverDevice.h"

#include <algorithm>

namespace hv {

bool NotificationChannel::open() {
    m_outstanding = false;
    return m_socket.connect(m_socketPath.empty() ? deviceSocketPath() : m_socketPath);
}

void NotificationChannel::adopt(int fd) {
    m_outstanding = false;
    m_socket.adopt(fd);
}

void NotificationChannel::close() {
    m_outstanding = false;
    m_socket.close();
}

bool NotificationChannel::issueRead() {
    if (m_outstanding || !m_socket.isOpen())
        return false;
    RequestFrame request{ioctl::ReadNotification, uint32_t(kNotificationSize), {}};
    // A failed send closes the socket and leaves no read outstanding.
    m_outstanding = m_socket.sendRequest(request);
    return m_outstanding;
}

std::optional<NotificationBytes> NotificationChannel::completeRead() {
    if (!m_outstanding)
        return std::nullopt;
    bool broken = false;
    std::optional<ReplyFrame> reply = m_socket.pollReply(broken);
    if (!reply && !broken)
        return std::nullopt;
    // Cleared before the reply is judged, so that a refused or wrongly sized answer still lets the
    // next read be issued.
    m_outstanding = false;
    if (!reply || reply->status != FrameStatus::Ok || reply->output.size() != kNotificationSize)
        return std::nullopt;
    NotificationBytes record{};
    std::copy(reply->output.begin(), reply->output.end(), record.begin());
    return record;
}

} // namespace hv
