#pragma once

// The driver's last instructions from a controller that goes down on a fatal signal: withdraw the
// shared permission block, then filter mode 0, so that no traffic stays blocked and no process
// operation waits on a table nobody keeps any more.
//
// They are sent from the signal handler, in a process that may have crashed inside the allocator or
// while holding the device's lock, so nothing is made or locked then: the two request frames are
// encoded into fixed storage when this object is made, the device socket's path is kept when the
// device connects, and the connection's descriptor is kept in an atomic. The device brackets each of
// its own uses of the connection with enter() and leave(), so that the stop requests never land inside
// another request's frame, and once they are sent it sends nothing more: a thread still running
// cannot set a filtering mode again behind them.

#include "platform/LocalSocket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hv {

class EmergencyStop {
public:
    EmergencyStop();
    EmergencyStop(const EmergencyStop&) = delete;
    EmergencyStop& operator=(const EmergencyStop&) = delete;

    // The device's side. enter() comes before each use of the connection; false once the stop
    // requests were sent, and the device then leaves the connection alone. leave() ends the use and
    // tells which descriptor the connection has now (-1 when closed).
    bool enter();
    void leave(int fd);
    // Within a use: the socket path a fresh connection can reach the driver at, or none (a device
    // closed on purpose, or one that was handed a connected descriptor).
    void setAddress(const std::string& socketPath);
    void forgetAddress();

    // The crash path's side; only async-signal-safe calls. Sends both requests on the device's
    // connection once no use of it is in flight, or on a fresh connection when a use does not end
    // within a moment (the crashed thread may be the one using it) or the connection is broken; then
    // waits a moment for the replies, so that the driver has acted before the process ends. True when
    // both requests were written whole.
    bool send();
    bool sent() const { return m_stopping.load(); }

    // The two frames, for tests.
    const uint8_t* frames() const { return m_frames; }
    size_t frameBytes() const { return m_frameBytes; }

private:
    bool sendOn(int fd) const;
    int connectFresh() const;

    // Two frames of a 12-byte header and a 4-byte input each.
    uint8_t m_frames[32] = {};
    size_t m_frameBytes = 0;
    char m_path[kMaxLocalSocketPath + 1] = {};
    std::atomic<bool> m_hasAddress{false};
    std::atomic<int> m_fd{-1};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_stopping{false};
};

} // namespace hv
