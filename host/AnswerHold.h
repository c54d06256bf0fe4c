#pragma once

// New connections that wait for the controller's answer. While filtering, a packet that the tables
// block only because its program has no rule for it yet is reported, and the controller asks its
// user. Dropped, its connection would wait for the kernel's next retransmission (a second, and more
// for each one after) however quickly the answer came, and a first datagram (a name lookup) would be
// lost. So the packet waits in the kernel's queue instead: when the controller's answer changes the
// tables, every waiting packet is judged again and gets its verdict at once, or waits on when the
// answer leads to the next question (about the program's parent). A packet whose answer is overdue
// gets the verdict the tables then give, which drops it while its question is still open.
//
// At most one packet of a connection waits: a repeat of a waiting packet (the kernel retransmitting
// a connection attempt, a resolver asking again from the same port) is dropped, and the kernel sends
// it again later. At most `capacity` packets wait in all; beyond that a packet is dropped, as it was
// before anything waited, and counted. The queue's other packets keep flowing meanwhile: the kernel
// takes verdicts in any order.

#include "filterdriver/Packet.h"
#include "filterdriver/ProcessLookup.h"
#include "host/PacketHeaders.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace hv::host {

// How long a packet waits for its answer: the controller's question counts down 30 seconds before it
// answers by itself, and the margin covers a question that is shown a little later than it was asked.
constexpr double kAnswerWaitSeconds = 40.0;
// Packets waiting at once. The kernel keeps 4096 queued packets before it drops new ones; the
// waiting ones leave the rest of that room to the traffic that flows.
constexpr size_t kMaxAnswerWaiting = 256;

struct AnswerWaitLimits {
    double seconds = kAnswerWaitSeconds; // 0: nothing waits, every such packet is dropped
    size_t capacity = kMaxAnswerWaiting;
};

// The facts the decisions ask about a waiting packet's process, read when it began to wait: the
// answer is about the program the user was asked about, even if the process has run another since,
// or ended.
class ProcessSnapshot : public filterdriver::ProcessLookup {
public:
    ProcessSnapshot() = default;
    ProcessSnapshot(const filterdriver::ProcessLookup& processes, uint32_t pid);
    std::string pathOf(uint32_t pid) const override;
    std::optional<uint32_t> parentOf(uint32_t pid) const override;

private:
    uint32_t m_pid = 0;
    std::string m_path;
    std::optional<uint32_t> m_parent;
    std::string m_parentPath;
};

struct WaitingPacket {
    uint32_t id = 0; // the queue's number for it
    bool inbound = false;
    PacketHeaders headers;           // names its connection
    filterdriver::PacketEvent event; // as the driver judges it
    ProcessSnapshot process;
    std::optional<uint8_t> reported; // the type it was last reported as
    double since = 0;
};

class AnswerHold {
public:
    enum class Added { Waiting, Repeat, Full, Off };
    // Gives a waiting packet its verdict when the tables now settle it, and says which (true: passed);
    // nothing while it still waits for its answer. An overdue packet always gets one.
    // It may note what it reported about a packet that waits on.
    using Judge = std::function<std::optional<bool>(WaitingPacket&, bool overdue)>;

    explicit AnswerHold(AnswerWaitLimits limits = {}) : m_limits(limits) {}

    // Keeps the packet waiting, unless a packet of its connection already waits, the hold is full,
    // or nothing waits at all: then the caller drops it.
    Added add(WaitingPacket&& packet);
    // The tables changed: every waiting packet is judged by them.
    void rejudge(const Judge& judge);
    // The packets whose answer is overdue by `now` are judged for the last time.
    void expire(double now, const Judge& judge);
    // When the first answer is overdue.
    std::optional<double> nextDeadline() const;

    size_t waiting() const { return m_packets.size(); }
    // The waiting packets and what became of those that waited.
    nlohmann::json dump(double now) const;

private:
    bool sameConnection(const WaitingPacket& a, const WaitingPacket& b) const;
    // Judges the packets `due` selects; those given a verdict leave.
    void judge(const Judge& judge, const std::function<bool(const WaitingPacket&)>& due, bool overdue);

    AnswerWaitLimits m_limits;
    std::vector<WaitingPacket> m_packets; // in the order they came
    uint64_t m_held = 0, m_released = 0, m_rejudged = 0, m_timedOut = 0, m_overCap = 0, m_repeats = 0;
};

} // namespace hv::host
