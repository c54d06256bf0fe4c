#include "driver/DriverDevice.h"

#include "platform/Environment.h"

namespace hv {

std::string deviceSocketPath() {
    return runtimeDirectory() + "/nvlhv6.sock";
}

bool DriverDevice::open() {
    std::lock_guard lock(m_mutex);
    return connect();
}

bool DriverDevice::connect() {
    m_failed = false;
    m_reconnectable = true;
    return m_socket.connect(m_socketPath.empty() ? deviceSocketPath() : m_socketPath);
}

void DriverDevice::adopt(int fd) {
    std::lock_guard lock(m_mutex);
    m_failed = false;
    m_reconnectable = false;
    m_socket.adopt(fd);
}

bool DriverDevice::reopenIfBroken() {
    std::lock_guard lock(m_mutex);
    if (m_failed && m_reconnectable)
        connect();
    return m_socket.isOpen();
}

void DriverDevice::close() {
    std::lock_guard lock(m_mutex);
    m_socket.close();
}

std::optional<ReplyFrame> DriverDevice::call(uint32_t code, std::span<const uint8_t> input,
                                             uint32_t outputCapacity, int descriptor) {
    std::lock_guard lock(m_mutex);
    if (!m_socket.isOpen())
        return std::nullopt;
    RequestFrame request{code, outputCapacity, std::vector<uint8_t>(input.begin(), input.end())};
    std::optional<ReplyFrame> reply;
    if (m_socket.sendRequest(request, descriptor))
        reply = m_socket.receiveReply(outputCapacity);
    // A reply too long for the caller's buffer was read to its end: it fails this call, but the
    // stream is still in step and the connection stays. Any other failure has closed it.
    if (!m_socket.isOpen())
        m_failed = true;
    return reply;
}

} // namespace hv
