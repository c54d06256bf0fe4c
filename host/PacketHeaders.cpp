/*
 * Reads a raw packet into PacketHeaders, then turns those into the event the driver judges.
 * Parsing goes from the version to the IP header, past any IPv6 extension headers, and on to the
 * transport header. A bad IP header yields no result, while an unreadable transport header only
 * clears transportRead and keeps the addresses.
 */
#include "host/PacketHeaders.h"

#include <algorithm>

namespace hv::host {

namespace {

constexpr size_t kIpv6HeaderSize = 40;

// Network byte order: 0x01 0xBB gives 443. The caller must have checked that both bytes exist.
uint16_t u16At(std::span<const uint8_t> b, size_t at) {
    return uint16_t(b[at] << 8 | b[at + 1]);
}

bool isExtensionHeader(uint8_t next) {
    return next == 0 || next == 43 || next == 60; // hop-by-hop, routing, destination options
}

// Reads the transport header at `at`; false when it is cut short.
bool readTransport(std::span<const uint8_t> b, size_t at, PacketHeaders& h) {
    // Each size is checked before anything is stored, so a cut header leaves ports, flags and type
    // at 0. A protocol not listed has nothing to read and counts as read.
    switch (h.protocol) {
    case filterdriver::ipproto::Tcp:
        if (b.size() < at + 20)
            return false;
        h.srcPort = u16At(b, at);
        h.dstPort = u16At(b, at + 2);
        h.tcpFlags = b[at + 13];
        return true;
    case filterdriver::ipproto::Udp:
        if (b.size() < at + 8)
            return false;
        h.srcPort = u16At(b, at);
        h.dstPort = u16At(b, at + 2);
        return true;
    case filterdriver::ipproto::Icmp:
    case ipproto6::Icmp:
        if (b.size() < at + 1)
            return false;
        h.icmpType = b[at];
        return true;
    default:
        return true;
    }
}

uint32_t ipv4Of(const std::array<uint8_t, 16>& a, bool ipv6) {
    const size_t at = ipv6 ? 12 : 0;
    if (ipv6) {
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (!std::equal(mapped, mapped + 12, a.begin()))
            return 0;
    }
    return uint32_t(a[at]) << 24 | uint32_t(a[at + 1]) << 16 | uint32_t(a[at + 2]) << 8 | a[at + 3];
}

} // namespace

std::optional<PacketHeaders> parsePacketHeaders(std::span<const uint8_t> b) {
    if (b.empty())
        return std::nullopt;
    PacketHeaders h;
    const uint8_t version = b[0] >> 4;
    size_t at = 0;
    if (version == 4) {
        // The low four bits count 4-byte words: 5 gives 20 bytes, the least allowed, and 15 gives
        // 60.
        const size_t headerSize = size_t(b[0] & 0x0F) * 4;
        if (headerSize < 20 || b.size() < headerSize)
            return std::nullopt;
        h.protocol = b[9];
        std::copy_n(b.begin() + 12, 4, h.src.begin());
        std::copy_n(b.begin() + 16, 4, h.dst.begin());
        // Only the first fragment carries the transport header.
        if ((u16At(b, 6) & 0x1FFF) != 0)
            return h;
        at = headerSize;
    } else if (version == 6) {
        if (b.size() < kIpv6HeaderSize)
            return std::nullopt;
        h.ipv6 = true;
        std::copy_n(b.begin() + 8, 16, h.src.begin());
        std::copy_n(b.begin() + 24, 16, h.dst.begin());
        uint8_t next = b[6];
        at = kIpv6HeaderSize;
        while (isExtensionHeader(next) && b.size() >= at + 8) {
            next = b[at];
            // The length byte counts 8-byte units beyond the first: 1 gives 16 bytes. Each step
            // moves at least 8 bytes, so the loop ends; it may land past the end, which
            // readTransport checks.
            at += (size_t(b[at + 1]) + 1) * 8;
        }
        h.protocol = next;
        // Still at an extension header means the bytes ran out before the transport protocol was
        // known.
        if (isExtensionHeader(next)) {
            h.transportRead = false;
            return h;
        }
    } else {
        return std::nullopt;
    }
    h.transportRead = readTransport(b, at, h);
    return h;
}

filterdriver::PacketEvent driverPacket(const PacketHeaders& h, bool inbound, uint32_t pid) {
    filterdriver::PacketEvent p;
    p.pid = pid;
    p.protocol = h.protocol == ipproto6::Icmp ? filterdriver::ipproto::Icmp : h.protocol;
    p.inbound = inbound;
    p.srcAddr = ipv4Of(h.src, h.ipv6);
    p.dstAddr = ipv4Of(h.dst, h.ipv6);
    p.srcPort = h.srcPort;
    p.dstPort = h.dstPort;
    if (h.transportRead)
        p.tcpFlags = h.tcpFlags;
    p.icmpType = h.icmpType;
    return p;
}

} // namespace hv::host
