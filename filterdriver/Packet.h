#pragma once

// A packet as the driver judges it: its owner, protocol, direction, IPv4 addresses and ports (in host
// byte order, first octet most significant), TCP flags and ICMP type.

#include <cstdint>

namespace hv::filterdriver {

namespace tcpflag {
constexpr uint8_t Fin = 0x01;
constexpr uint8_t Syn = 0x02;
constexpr uint8_t Psh = 0x08;
constexpr uint8_t Ack = 0x10;
constexpr uint8_t Urg = 0x20;
constexpr uint8_t Xmas = Fin | Psh | Urg;
} // namespace tcpflag

namespace ipproto {
constexpr uint8_t Icmp = 1;
constexpr uint8_t Tcp = 6;
constexpr uint8_t Udp = 17;
} // namespace ipproto

struct PacketEvent {
    uint32_t pid = 0;
    uint8_t protocol = ipproto::Tcp;
    bool inbound = false;
    uint32_t srcAddr = 0;
    uint16_t srcPort = 0;
    uint32_t dstAddr = 0;
    uint16_t dstPort = 0;
    uint8_t tcpFlags = tcpflag::Syn; // a TCP packet without a flag word is a connection attempt
    uint8_t icmpType = 0;
};

} // namespace hv::filterdriver
