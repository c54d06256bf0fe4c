#include "driver/DriverDevice.h"

#include "platform/Environment.h"

namespace hv {

namespace {

// One use of the connection, bracketed for the emergency stop: it waits for the use to end before
// it writes, and learns the descriptor the use leaves behind.
class ConnectionUse {
public:
    ConnectionUse(EmergencyStop& stop, const FramedSocket& socket)
        : m_stop(stop), m_socket(socket), m_entered(stop.enter()) {}
    ~ConnectionUse() {
        if (m_entered)
            m_stop.leave(m_socket.fd());
    }
    ConnectionUse(const ConnectionUse&) = delete;
    ConnectionUse& operator=(const ConnectionUse&) = delete;
    // False once the emergency stop was sent: the connection is then left alone.
    explicit operator bool() const { return m_entered; }

private:
    EmergencyStop& m_stop;
    const FramedSocket& m_socket;
    bool m_entered;
};

} // namespace

std::string deviceSocketPath() {
    return runtimeDirectory() + "/nvlhv6.sock";
}

bool DriverDevice::open() {
    std::lock_guard lock(m_mutex);
    ConnectionUse use(m_stop, m_socket);
    return use && connect();
}

std::string DriverDevice::openError() const {
    std::lock_guard lock(m_mutex);
    return m_socket.connectError();
}

bool DriverDevice::connect() {
    m_failed = false;
    m_reconnectable = true;
    const std::string path = m_socketPath.empty() ? deviceSocketPath() : m_socketPath;
    // The emergency stop can reach the driver on a fresh connection too, should this one be broken
    // or busy in the crashed thread.
    m_stop.setAddress(path);
    if (!m_socket.connect(path))
        return false;
    ++m_connection;
    return true;
}

void DriverDevice::adopt(int fd) {
    std::lock_guard lock(m_mutex);
    ConnectionUse use(m_stop, m_socket);
    if (!use)
        return;
    m_failed = false;
    m_reconnectable = false;
    m_stop.forgetAddress();
    m_socket.adopt(fd);
}

bool DriverDevice::reopenIfBroken() {
    std::lock_guard lock(m_mutex);
    ConnectionUse use(m_stop, m_socket);
    if (use && m_failed && m_reconnectable)
        connect();
    return use && m_socket.isOpen();
}

bool DriverDevice::reconnect() {
    std::lock_guard lock(m_mutex);
    ConnectionUse use(m_stop, m_socket);
    if (!use || !m_reconnectable)
        return false;
    m_socket.close();
    if (connect())
        return true;
    // Still broken: a last instruction at exit tries once more (reopenIfBroken).
    m_failed = true;
    return false;
}

// A device closed on purpose has told the driver what it had to: the emergency stop forgets it.
void DriverDevice::close() {
    std::lock_guard lock(m_mutex);
    ConnectionUse use(m_stop, m_socket);
    if (!use)
        return;
    m_stop.forgetAddress();
    m_socket.close();
}

std::optional<ReplyFrame> DriverDevice::call(uint32_t code, std::span<const uint8_t> input,
                                             uint32_t outputCapacity, int descriptor) {
    std::lock_guard lock(m_mutex);
    ConnectionUse use(m_stop, m_socket);
    if (!use || !m_socket.isOpen())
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
