#pragma once

// The control channel to the filter driver: a Unix stream socket to the device socket in the
// runtime folder, one request frame and one reply frame per call.

#include "driver/DeviceControl.h"
#include "driver/EmergencyStop.h"
#include "driver/FramedSocket.h"

#include <atomic>
#include <mutex>
#include <string>

namespace hv {

// runtimeDirectory() + "/nvlhv6.sock"
std::string deviceSocketPath();

class DriverDevice : public DeviceControl {
public:
    DriverDevice() = default;
    // Connects to another socket path than the device's usual one.
    explicit DriverDevice(std::string socketPath) : m_socketPath(std::move(socketPath)) {}

    // False when the socket does not exist or refuses; the caller diagnoses why. openError() says
    // what the connection met (for example that the socket belongs to another user).
    bool open();
    std::string openError() const;
    // Takes over an already connected descriptor (tests use a socketpair).
    void adopt(int fd);
    void close();
    bool isOpen() const { return m_socket.isOpen(); }
    // True once a call found the connection broken; the device stays closed until opened again (or
    // reopenIfBroken). A reply longer than the caller's buffer fails only its own call and breaks nothing.
    bool failed() const { return m_failed; }
    // Connects again to the socket open() used when a call found the connection broken, so that a
    // last instruction still reaches the driver. True when the channel is open afterwards; a device
    // closed on purpose, never opened or taken over with adopt() is left as it is.
    bool reopenIfBroken();
    // Drops the connection and connects afresh to the socket open() used: the driver went away and
    // may be back. False while nothing answers there, and for a device taken over with adopt().
    bool reconnect();

    std::optional<ReplyFrame> call(uint32_t code, std::span<const uint8_t> input, uint32_t outputCapacity,
                                   int descriptor) override;
    uint64_t connection() const override { return m_connection.load(); }

    // The requests a fatal-signal handler sends on this device's connection to leave the driver
    // allowing all traffic. Once they are sent, every call fails and the connection is left alone.
    EmergencyStop& emergencyStop() { return m_stop; }

private:
    bool connect();

    std::string m_socketPath;
    FramedSocket m_socket;
    bool m_failed = false;
    bool m_reconnectable = false; // opened by path, not adopted
    std::atomic<uint64_t> m_connection{0};
    // Calls may come from more than one thread; a frame pair must never interleave with another.
    mutable std::mutex m_mutex;
    EmergencyStop m_stop;
};

} // namespace hv
