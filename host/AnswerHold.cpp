/*
 * Packets go into one vector through add() and leave it only when a judge supplied by the caller
 * gives them a verdict. rejudge() and expire() both run the private judge(), differing in which
 * packets they select and which counter a verdict raises. nextDeadline() tells the caller when
 * expire() next has something to do. Times are plain seconds handed in by the caller, so `since`
 * and `now` must come from one clock.
 */
#include "host/AnswerHold.h"

#include <algorithm>
#include <arpa/inet.h>

namespace hv::host {

namespace {

std::string endpointText(const std::array<uint8_t, 16>& address, uint16_t port, bool ipv6) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(ipv6 ? AF_INET6 : AF_INET, address.data(), text, sizeof(text));
    const std::string host = ipv6 ? "[" + std::string(text) + "]" : std::string(text);
    return host + ":" + std::to_string(port);
}

nlohmann::json packetJson(const WaitingPacket& p, double now) {
    const PacketHeaders& h = p.headers;
    return {{"id", p.id},
            {"direction", p.inbound ? "in" : "out"},
            {"protocol", h.protocol},
            {"source", endpointText(h.src, h.srcPort, h.ipv6)},
            {"destination", endpointText(h.dst, h.dstPort, h.ipv6)},
            {"pid", p.event.pid},
            {"path", p.process.pathOf(p.event.pid)},
            {"waited_s", now - p.since}};
}

} // namespace

ProcessSnapshot::ProcessSnapshot(const filterdriver::ProcessLookup& processes, uint32_t pid)
    : m_pid(pid), m_path(processes.pathOf(pid)), m_parent(processes.parentOf(pid)) {
    // The parent's path is read now as well, because the next question may be about the parent.
    if (m_parent)
        m_parentPath = processes.pathOf(*m_parent);
}

std::string ProcessSnapshot::pathOf(uint32_t pid) const {
    if (pid == m_pid)
        return m_path;
    // Two processes are known here; another pid gives an empty path.
    return m_parent && pid == *m_parent ? m_parentPath : std::string();
}

// The chain ends at the parent: asking for the parent's own parent gives nothing.
std::optional<uint32_t> ProcessSnapshot::parentOf(uint32_t pid) const {
    return pid == m_pid ? m_parent : std::nullopt;
}

bool AnswerHold::sameConnection(const WaitingPacket& a, const WaitingPacket& b) const {
    const PacketHeaders &x = a.headers, &y = b.headers;
    return a.inbound == b.inbound && x.ipv6 == y.ipv6 && x.protocol == y.protocol && x.src == y.src &&
           x.dst == y.dst && x.srcPort == y.srcPort && x.dstPort == y.dstPort;
}

AnswerHold::Added AnswerHold::add(WaitingPacket&& packet) {
    if (m_limits.seconds <= 0)
        return Added::Off;
    // Tested before the capacity, so a repeat arriving at a full hold counts as a repeat and not
    // as over the cap.
    if (std::any_of(m_packets.begin(), m_packets.end(),
                    [&](const WaitingPacket& p) { return sameConnection(p, packet); })) {
        ++m_repeats;
        return Added::Repeat;
    }
    if (m_packets.size() >= m_limits.capacity) {
        ++m_overCap;
        return Added::Full;
    }
    ++m_held;
    m_packets.push_back(std::move(packet));
    return Added::Waiting;
}

void AnswerHold::rejudge(const Judge& judge) {
    // `this->` is needed because the parameter `judge` hides the method of that name.
    this->judge(
        judge, [](const WaitingPacket&) { return true; }, false);
}

void AnswerHold::expire(double now, const Judge& judge) {
    // The limit is inclusive and uses the same sum as nextDeadline(): with 40 seconds, a packet
    // from 100 is due at exactly 140, so a caller waking at the deadline finds it.
    this->judge(
        judge, [&](const WaitingPacket& p) { return p.since + m_limits.seconds <= now; }, true);
}

void AnswerHold::judge(const Judge& judge, const std::function<bool(const WaitingPacket&)>& due,
                       bool overdue) {
    // Packets that stay are moved over in their old order. The judge must not call add() on this
    // hold: the loop walks m_packets, which is replaced at the end.
    std::vector<WaitingPacket> still;
    for (WaitingPacket& p : m_packets) {
        const std::optional<bool> passed = due(p) ? judge(p, overdue) : std::nullopt;
        if (!passed) {
            still.push_back(std::move(p));
            continue;
        }
        ++(overdue ? m_timedOut : m_rejudged);
        // Adds 1 for a passed packet and 0 for a dropped one, so the drops are rejudged plus
        // timed_out minus released.
        m_released += *passed;
    }
    m_packets = std::move(still);
}

std::optional<double> AnswerHold::nextDeadline() const {
    if (m_packets.empty())
        return std::nullopt;
    const auto first =
        std::min_element(m_packets.begin(), m_packets.end(),
                         [](const WaitingPacket& a, const WaitingPacket& b) { return a.since < b.since; });
    return first->since + m_limits.seconds;
}

nlohmann::json AnswerHold::dump(double now) const {
    nlohmann::json packets = nlohmann::json::array();
    for (const WaitingPacket& p : m_packets)
        packets.push_back(packetJson(p, now));
    // A packet leaves only with a verdict, so held equals waiting plus rejudged plus timed_out.
    return {{"waiting", m_packets.size()}, {"held", m_held},          {"released", m_released},
            {"rejudged", m_rejudged},      {"timed_out", m_timedOut}, {"over_cap", m_overCap},
            {"repeats", m_repeats},        {"packets", packets}};
}

} // namespace hv::host
