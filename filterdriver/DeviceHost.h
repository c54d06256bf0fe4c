#pragma once

// A host of the driver as the device server sees it: it answers the driver's control codes and the
// host services, queues notifications, and may have descriptors of its own (a packet queue, a
// kernel event socket) that the server's loop watches for it. Every call takes the host time in
// seconds, as the server's clock keeps it.

#include "driver/DeviceProtocol.h"
#include "filterdriver/Decisions.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace hv::filterdriver {

class DeviceHost {
public:
    virtual ~DeviceHost() = default;

    // A device request. Nothing for a notification read that has to wait for a notification; the
    // server then answers it with the next takeNotification().
    virtual std::optional<ReplyFrame> handleDevice(const RequestFrame& request, int descriptor,
                                                   double now) = 0;
    virtual ReplyFrame handleHost(const RequestFrame& request, double now) = 0;
    // The control socket's commands: an event to run now (empty result on success), and the state.
    virtual std::string inject(const std::string& eventText, double now) = 0;
    virtual nlohmann::json dump(double now) const = 0;
    // Does what is due by `now`; nextWake() says when that is next.
    virtual void advance(double now) = 0;
    virtual std::optional<double> nextWake() const = 0;
    virtual std::optional<NotificationBytes> takeNotification() = 0;

    // The host's own descriptors the server watches for input, and what it does when one is ready.
    virtual std::vector<int> watchedDescriptors() const { return {}; }
    virtual void onReadable(int fd, double now) {}
    // The number of open device connections, after each one that opened or closed: a host can
    // tell from 0 that no controller is left.
    virtual void onDeviceConnections(size_t count, double now) {}
};

} // namespace hv::filterdriver
