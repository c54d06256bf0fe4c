#pragma once

// The headers of a packet as the netfilter queue hands it over (starting at the IP header): the
// addresses, protocol, ports, TCP flags and ICMP type the driver decides by and the owner lookup
// searches with. Every length is checked against the bytes there are: a packet too short for its
// IP header gives nothing, one whose transport header lies past its end (behind long IPv6
// extension headers, for one) gives its addresses without ports or flags.

#include "filterdriver/Packet.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace hv::host {

struct PacketHeaders {
    bool ipv6 = false;
    uint8_t protocol = 0;
    // Addresses as on the wire: the first 4 bytes for IPv4, all 16 for IPv6.
    std::array<uint8_t, 16> src{};
    std::array<uint8_t, 16> dst{};
    uint16_t srcPort = 0;
    uint16_t dstPort = 0;
    uint8_t tcpFlags = 0;
    uint8_t icmpType = 0;
    // False when the transport header lies past the bytes there are: the ports, flags and ICMP type
    // are unknown, and `protocol` is the header where reading stopped (an IPv6 extension header, or
    // the transport protocol whose header is cut).
    bool transportRead = true;
};

namespace ipproto6 {
constexpr uint8_t Icmp = 58;
} // namespace ipproto6

[[nodiscard]] std::optional<PacketHeaders> parsePacketHeaders(std::span<const uint8_t> bytes);

// The packet as the driver judges it. The driver's records and zones know IPv4 only: an IPv6
// address that carries an IPv4 one (mapped ::ffff:a.b.c.d) is judged as that address, any other as
// 0.0.0.0, which lies in no zone entry and so in the Internet zone. ICMPv6 is judged as ICMP. A TCP
// packet whose header was not read is judged as the driver judges one without a flag word: as a
// connection attempt, never as a scan.
filterdriver::PacketEvent driverPacket(const PacketHeaders& headers, bool inbound, uint32_t pid);

} // namespace hv::host
