#pragma once

// A table push sets mode 0, sends its tables and sets the mode back. A driver that passed the
// packets of that moment would let through, unfiltered, whatever arrives while its tables are being
// replaced: it holds them instead until the mode returns, and then decides them by the new tables,
// in the order they came. A mode 0 that is meant (the user allows everything) looks the same as the
// start of a push, so a hold lasts at most a given time (kPushHoldSeconds) and its packets then
// pass. With no controller connected nobody pushes, and nothing is held.

#include "driver/DeviceProtocol.h"
#include "filterdriver/DriverRequests.h"
#include "filterdriver/DriverState.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace hv::filterdriver {

inline constexpr double kPushHoldSeconds = 1.0;

// `Packet` is what a host keeps of a packet until it decides it; `decide` is handed each held packet
// when the hold ends.
template <typename Packet> class PushHold {
public:
    using Decide = std::function<void(const Packet&)>;
    explicit PushHold(Decide decide, double seconds = kPushHoldSeconds)
        : m_decide(std::move(decide)), m_seconds(seconds) {}

    // Carries out a request of the filter mode on `state`. Mode 0 set over a filtering mode while a
    // controller is connected starts the hold; any other mode ends it.
    ReplyFrame setMode(DriverState& state, const RequestFrame& request, int descriptor, bool controller,
                       double now) {
        const uint32_t before = state.mode();
        ReplyFrame reply = *answerStateRequest(state, request, descriptor);
        if (reply.status != FrameStatus::Ok)
            return reply;
        const uint32_t after = state.mode();
        if (after == 0 && before != 0 && controller)
            m_until = now + m_seconds;
        else if (after != 0 && m_until)
            release();
        return reply;
    }

    // True while a hold runs at `now`: a packet arriving then is add()ed rather than decided.
    bool holds(double now) {
        expire(now);
        return m_until.has_value();
    }
    void add(Packet&& packet) {
        ++m_heldTotal;
        m_packets.push_back(std::move(packet));
    }

    // Ends a hold whose time is up by `now`.
    void expire(double now) {
        if (!m_until || now < *m_until)
            return;
        ++m_timeouts;
        release();
    }
    // Ends the hold at once: the controller is gone.
    void end() { release(); }

    // When the running hold ends by itself.
    std::optional<double> until() const { return m_until; }
    size_t holding() const { return m_packets.size(); }
    uint64_t heldTotal() const { return m_heldTotal; }
    uint64_t timeouts() const { return m_timeouts; }

private:
    void release() {
        m_until.reset();
        std::vector<Packet> packets = std::move(m_packets);
        m_packets.clear();
        for (const Packet& packet : packets)
            m_decide(packet);
    }

    Decide m_decide;
    double m_seconds;
    std::optional<double> m_until;
    std::vector<Packet> m_packets;
    uint64_t m_heldTotal = 0;
    uint64_t m_timeouts = 0;
};

} // namespace hv::filterdriver
