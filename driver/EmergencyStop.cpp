#include "driver/EmergencyStop.h"

#include "driver/DeviceProtocol.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hv {
namespace {

constexpr uint32_t kAllowAllMode = 0;
constexpr uint32_t kWithdrawBlock = 0;
constexpr size_t kStopRequests = 2;
// How long the crash path waits for a use of the connection to end, and for the replies. Both stay
// well inside the time the crash path has before its watchdog.
constexpr int kUseWaitMs = 300;
constexpr int kReplyWaitMs = 300;

int64_t nowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void pauseOneMs() {
    timespec t{0, 1000000};
    ::nanosleep(&t, nullptr);
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, int64_t deadline) {
    for (;;) {
        const int64_t left = deadline - nowMs();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, int(left));
        if (r > 0)
            return (p.revents & events) != 0;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

bool writeAll(int fd, const uint8_t* bytes, size_t size, int64_t deadline) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

// Reads replies until `count` whole ones have come, following the framing's lengths.
bool awaitReplies(int fd, size_t count, int64_t deadline) {
    uint8_t header[kReplyHeaderSize];
    size_t have = 0;
    uint64_t skip = 0;
    size_t replies = 0;
    while (replies < count) {
        if (!waitFor(fd, POLLIN, deadline))
            return false;
        uint8_t chunk[256];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        for (size_t i = 0; i < size_t(n) && replies < count;) {
            if (skip > 0) {
                const size_t take = skip < size_t(n) - i ? size_t(skip) : size_t(n) - i;
                skip -= take;
                i += take;
                replies += skip == 0;
                continue;
            }
            header[have++] = chunk[i++];
            if (have == kReplyHeaderSize) {
                have = 0;
                skip = readU32(header, 4);
                replies += skip == 0;
            }
        }
    }
    return true;
}

// One request frame with a 4-byte input, written at `at`; the size written.
size_t encodeU32Request(uint8_t* at, uint32_t code, uint32_t value) {
    std::span<uint8_t> frame(at, kFrameHeaderSize + 4);
    writeU32(frame, 0, code);
    writeU32(frame, 4, 4);
    writeU32(frame, 8, 0);
    writeU32(frame, 12, value);
    return frame.size();
}

} // namespace

EmergencyStop::EmergencyStop() {
    m_frameBytes = encodeU32Request(m_frames, ioctl::SharePermissions, kWithdrawBlock);
    m_frameBytes += encodeU32Request(m_frames + m_frameBytes, ioctl::SetFilterMode, kAllowAllMode);
}

bool EmergencyStop::enter() {
    m_busy.store(true);
    if (!m_stopping.load())
        return true;
    m_busy.store(false);
    return false;
}

void EmergencyStop::leave(int fd) {
    m_fd.store(fd);
    m_busy.store(false);
}

void EmergencyStop::setAddress(const std::string& socketPath) {
    m_hasAddress.store(false);
    if (socketPath.empty() || socketPath.size() >= sizeof m_address.sun_path)
        return;
    m_address = sockaddr_un{};
    m_address.sun_family = AF_UNIX;
    std::memcpy(m_address.sun_path, socketPath.data(), socketPath.size());
    m_hasAddress.store(true);
}

void EmergencyStop::forgetAddress() {
    m_hasAddress.store(false);
}

bool EmergencyStop::send() {
    // From here on the device sends nothing; a use already under way may finish.
    m_stopping.store(true);
    const int64_t useDeadline = nowMs() + kUseWaitMs;
    while (m_busy.load() && nowMs() < useDeadline)
        pauseOneMs();
    const int fd = m_busy.load() ? -1 : m_fd.load();
    if (fd >= 0 && sendOn(fd))
        return true;
    const int fresh = connectFresh();
    if (fresh < 0)
        return false;
    const bool ok = sendOn(fresh);
    ::close(fresh);
    return ok;
}

bool EmergencyStop::sendOn(int fd) const {
    const int64_t deadline = nowMs() + kReplyWaitMs;
    if (!writeAll(fd, m_frames, m_frameBytes, deadline))
        return false;
    // Written whole is what counts: the driver reads every request before it notices the end of a
    // connection. The replies are only waited for so that it has acted by the time the process ends.
    awaitReplies(fd, kStopRequests, deadline);
    return true;
}

int EmergencyStop::connectFresh() const {
    if (!m_hasAddress.load())
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace hv
