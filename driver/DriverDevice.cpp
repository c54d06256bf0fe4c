#include "driver/DriverDevice.h"

#include "platform/Environment.h"

namespace hv {

std::string deviceSocketPath() {
    return runtimeDirectory() + "/nvlhv6.sock";
}

bool DriverDevice::open() {
    std::lock_guard lock(m_mutex);
    m_failed = false;
    return m_socket.connect(m_socketPath.empty() ? deviceSocketPath() : m_socketPath);
}

void DriverDevice::adopt(int fd) {
    std::lock_guard lock(m_mutex);
    m_failed = false;
    m_socket.adopt(fd);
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
        reply = m_socket.receiveReply();
    // A device that answers with more than the caller's buffer holds is not one to keep talking to.
    if (reply && reply->output.size() > outputCapacity) {
        m_socket.close();
        reply.reset();
    }
    if (!reply)
        m_failed = true;
    return reply;
}

} // namespace hv
