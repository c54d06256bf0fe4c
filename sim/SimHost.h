#pragma once

// The simulated host without its sockets: the machine model, the driver's state, the queue of
// notifications, the held process operations and the scenario's timeline. Every call takes the
// current host time in seconds (wall time since start, scaled by the speed); the device server
// owns the clock and the connections.

#include "driver/DeviceProtocol.h"
#include "driver/NotificationRecord.h"
#include "filterdriver/Decisions.h"
#include "filterdriver/DeviceHost.h"
#include "filterdriver/DriverState.h"
#include "filterdriver/PushHold.h"
#include "sim/MachineModel.h"
#include "sim/Scenario.h"

#include <array>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace hv::sim {

// Held process operations give up after this long without a verdict.
constexpr double kDefaultHoldTimeout = 120.0;

struct HeldOperation {
    uint32_t pid = 0;        // the acting process (for a start: the parent)
    uint32_t subjectPid = 0; // the new process of a start (type 21)
    uint8_t type = 0;
    uint32_t allowToken = 0;
    uint32_t denyToken = 0;
    std::vector<uint32_t> params;
    double deadline = 0;
};

// An operation or start the driver settled from its own tables, without asking.
struct SettledOperation {
    uint32_t pid = 0;
    uint8_t type = 0;
    bool allowed = false;
};

struct ReceivedVerdict {
    uint32_t code = 0;
    uint32_t pid = 0;
    uint32_t answer = 0;
};

class SimHost : public DeviceHost {
public:
    // `pushHold` is how long, in host time, a table push may hold packets (PushHold.h).
    explicit SimHost(Scenario scenario, double holdTimeout = kDefaultHoldTimeout,
                     double pushHold = kPushHoldSeconds);

    // A device request. Nothing for a notification read that has to wait for a notification; the
    // caller then answers it with the next takeNotification().
    std::optional<ReplyFrame> handleDevice(const RequestFrame& request, int descriptor, double now) override;
    ReplyFrame handleHost(const RequestFrame& request, double now) override;

    // Runs one event now; the text form is that of `halvane-sim inject` (empty result on success).
    std::string inject(const std::string& eventText, double now) override;
    void apply(const Event& event, double now);
    // Plays the timeline up to `now` and releases held operations whose time is up.
    void advance(double now) override;
    // The host time of the next thing advance() has to do, if any.
    std::optional<double> nextWake() const override;

    std::optional<NotificationBytes> takeNotification() override;
    void onDeviceConnections(size_t count, double now) override;
    size_t queuedNotifications() const { return m_queue.size(); }
    bool timelineStarted() const { return m_timelineStart.has_value(); }
    bool timelineDone() const { return m_nextEvent >= m_scenario.timeline.size(); }

    nlohmann::json dump(double now) const override;

    const DriverState& driver() const { return m_driver; }
    const MachineModel& model() const { return m_model; }
    const std::deque<HeldOperation>& held() const { return m_held; }
    const std::vector<ReceivedVerdict>& verdicts() const { return m_verdicts; }

private:
    ReplyFrame dispatchDevice(const RequestFrame& request, int descriptor, double now);
    ReplyFrame portOwner(const std::vector<uint8_t>& input) const;
    ReplyFrame pathOf(uint32_t pid) const;
    void verdict(uint32_t code, uint32_t pid, uint32_t answer, double now);
    void release(std::deque<HeldOperation>::iterator it, bool allowed, double now);

    void onPacket(const PacketEvent& p, double now);
    void decide(const PacketEvent& p);
    void onMail(uint32_t pid, const std::optional<std::string>& line);
    void onOperation(const OpEvent& op, double now);
    void onStart(const StartEvent& start, double now);
    void onChanged(const std::string& path);
    void hold(HeldOperation op, double now);
    void queue(const NotificationRecord& record);
    void queue(const NotificationBytes& bytes);
    nlohmann::json dumpPermissions() const;

    Scenario m_scenario;
    double m_holdTimeout;
    MachineModel m_model;
    DriverState m_driver;
    std::deque<NotificationBytes> m_queue;
    std::deque<HeldOperation> m_held;
    std::vector<HeldOperation> m_timedOut;
    std::vector<SettledOperation> m_settled;
    uint64_t m_packetsPassed = 0;
    uint64_t m_packetsBlocked = 0;
    PushHold<PacketEvent> m_pushHold;
    size_t m_controllers = 0; // device connections open
    std::vector<ReceivedVerdict> m_verdicts;
    std::optional<double> m_timelineStart;
    size_t m_nextEvent = 0;
    uint32_t m_nextToken = 0x1000;
};

} // namespace hv::sim
