#include "driver/EmergencyStop.h"

#include "driver/DeviceProtocol.h"
#include "platform/Readable.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace hv {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kAllowAllMode = 0;
constexpr uint32_t kWithdrawBlock = 0;
constexpr size_t kStopRequests = 2;
// How long the crash path waits for a use of the connection to end, and for the replies. Both stay
// well inside the time the crash path has before its watchdog.
constexpr milliseconds kUseWait{300};
constexpr milliseconds kReplyWait{300};

// What is left until `deadline`. The monotonic clock, the waits and a sleep call nothing but the
// system's clock, poll and nanosleep, all of which a signal handler may call.
milliseconds until(Clock::time_point deadline) {
    return std::chrono::ceil<milliseconds>(deadline - Clock::now());
}

// Waits with `wait` for the descriptor within what is left until the deadline; false once it has passed.
bool readyBefore(bool (*wait)(int, milliseconds), int fd, Clock::time_point deadline) {
    const milliseconds left = until(deadline);
    return left > milliseconds(0) && wait(fd, left);
}

bool writeAll(int fd, const uint8_t* bytes, size_t size, Clock::time_point deadline) {
    size_t done = 0;
    while (done < size) {
        const Transferred sent = sendSome(fd, {bytes + done, size - done}, false);
        if (sent.status == Transfer::Done) {
            done += sent.size;
            continue;
        }
        if (sent.status == Transfer::WouldWait && readyBefore(waitWritable, fd, deadline))
            continue;
        return false;
    }
    return true;
}

// Reads replies until `count` whole ones have come, following the framing's lengths.
bool awaitReplies(int fd, size_t count, Clock::time_point deadline) {
    uint8_t header[kReplyHeaderSize];
    size_t have = 0;
    uint64_t skip = 0;
    size_t replies = 0;
    while (replies < count) {
        if (!readyBefore(waitReadable, fd, deadline))
            return false;
        uint8_t chunk[256];
        const Transferred got = receiveSome(fd, chunk, false);
        if (got.status == Transfer::WouldWait)
            continue;
        if (got.status != Transfer::Done)
            return false;
        const size_t n = got.size;
        for (size_t i = 0; i < n && replies < count;) {
            if (skip > 0) {
                const size_t take = skip < n - i ? size_t(skip) : n - i;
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
    if (socketPath.empty() || socketPath.size() > kMaxLocalSocketPath)
        return;
    std::fill(std::begin(m_path), std::end(m_path), '\0');
    std::memcpy(m_path, socketPath.data(), socketPath.size());
    m_hasAddress.store(true);
}

void EmergencyStop::forgetAddress() {
    m_hasAddress.store(false);
}

bool EmergencyStop::send() {
    // From here on the device sends nothing; a use already under way may finish.
    m_stopping.store(true);
    const Clock::time_point useDeadline = Clock::now() + kUseWait;
    while (m_busy.load() && Clock::now() < useDeadline)
        std::this_thread::sleep_for(milliseconds(1));
    const int fd = m_busy.load() ? -1 : m_fd.load();
    if (fd >= 0 && sendOn(fd))
        return true;
    const int fresh = connectFresh();
    if (fresh < 0)
        return false;
    const bool ok = sendOn(fresh);
    closeSocket(fresh);
    return ok;
}

bool EmergencyStop::sendOn(int fd) const {
    const Clock::time_point deadline = Clock::now() + kReplyWait;
    if (!writeAll(fd, m_frames, m_frameBytes, deadline))
        return false;
    // Written whole is what counts: the driver reads every request before it notices the end of a
    // connection. The replies are only waited for so that it has acted by the time the process ends.
    awaitReplies(fd, kStopRequests, deadline);
    return true;
}

int EmergencyStop::connectFresh() const {
    return m_hasAddress.load() ? connectLocalSocketNow(m_path) : -1;
}

} // namespace hv
