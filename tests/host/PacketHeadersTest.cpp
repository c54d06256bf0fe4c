/*
 * Builds packets byte by byte and checks what parsePacketHeaders() reads from them and what
 * driverPacket() makes of the result for the driver's rules. The builders nest: a transport header
 * from tcp() or a literal is wrapped by ipv4() or ipv6(), and extension headers go between the
 * two. The tests separate three outcomes: a packet read in full, a packet that gives nothing
 * because its IP header is unusable, and a packet that gives its addresses but whose transport
 * header was cut off.
 */
#include "host/PacketHeaders.h"

#include "HostFixtures.h"
#include "filterdriver/Decisions.h"

#include <gtest/gtest.h>
#include <vector>

namespace hv::host {
namespace {

// 0x45 is version 4 with a header of 5 words, 20 bytes, so `transport` begins right after the
// addresses. Total length and checksum stay 0, so these packets parse only while the parser
// demands neither. `fragment` is the whole flags and offset field: 0x0010 is an offset of 16 units
// of 8 bytes, 128 bytes into the datagram.
std::vector<uint8_t> ipv4(uint8_t protocol, std::vector<uint8_t> transport, uint16_t fragment = 0) {
    std::vector<uint8_t> b = {
        0x45, 0, 0,   0,  0,   0, uint8_t(fragment >> 8), uint8_t(fragment), 64, protocol, 0, 0, 192, 168,
        0,    1, 198, 51, 100, 7};
    b.insert(b.end(), transport.begin(), transport.end());
    return b;
}

// Ports are written high byte first, as on the wire: 50000 is 0xC350 and becomes C3 50. The 0x50
// at byte 12 gives a header of 5 words, the 20 bytes made here.
std::vector<uint8_t> tcp(uint16_t src, uint16_t dst, uint8_t flags) {
    std::vector<uint8_t> t(20, 0);
    t[0] = uint8_t(src >> 8), t[1] = uint8_t(src), t[2] = uint8_t(dst >> 8), t[3] = uint8_t(dst);
    t[12] = 0x50;
    t[13] = flags;
    return t;
}

// `next` names the header that `rest` begins with, be it transport or extension. The payload
// length at bytes 4 and 5 stays 0; the source fills bytes 8 to 23 and the destination bytes 24 to
// 39.
std::vector<uint8_t> ipv6(uint8_t next, std::vector<uint8_t> rest, bool mapped = false) {
    std::vector<uint8_t> b(40, 0);
    b[0] = 0x60;
    b[6] = next;
    b[23] = 1; // source ::1
    if (mapped) {
        b[34] = 0xFF, b[35] = 0xFF, b[36] = 10, b[37] = 0, b[38] = 0, b[39] = 2; // ::ffff:10.0.0.2
    } else {
        b[24] = 0x20, b[25] = 0x01, b[39] = 2; // 2001::2
    }
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

TEST(PacketHeaders, ReadsTheFieldsTheDriverJudgesBy) {
    const auto syn = parsePacketHeaders(ipv4(6, tcp(50000, 443, 0x02)));
    ASSERT_TRUE(syn);
    EXPECT_FALSE(syn->ipv6);
    EXPECT_EQ(syn->protocol, 6);
    EXPECT_EQ(syn->srcPort, 50000);
    EXPECT_EQ(syn->dstPort, 443);
    EXPECT_EQ(syn->tcpFlags, 0x02);
    const filterdriver::PacketEvent p = driverPacket(*syn, false, 77);
    EXPECT_EQ(p.srcAddr, 0xC0A80001u);
    EXPECT_EQ(p.dstAddr, 0xC6336407u);
    EXPECT_EQ(p.pid, 77u);
    EXPECT_FALSE(p.inbound);

    const auto ping = parsePacketHeaders(ipv4(1, {8, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->icmpType, 8);
    // The destination port bytes 0x13 0x88 are 19 * 256 + 136 = 5000.
    const auto udp = parsePacketHeaders(ipv4(17, {0, 53, 0x13, 0x88, 0, 8, 0, 0}));
    ASSERT_TRUE(udp);
    EXPECT_EQ(udp->srcPort, 53);
    EXPECT_EQ(udp->dstPort, 5000);
}

TEST(PacketHeaders, ReadsIpv6PastItsExtensionHeadersAndJudgesItsIpv4FormOnly) {
    std::vector<uint8_t> hopByHop = {6, 0, 0, 0, 0, 0, 0, 0}; // next header TCP, 8 bytes long
    const std::vector<uint8_t> t = tcp(1234, 80, 0x02);
    hopByHop.insert(hopByHop.end(), t.begin(), t.end());
    const auto h = parsePacketHeaders(ipv6(0, hopByHop));
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->ipv6);
    EXPECT_EQ(h->protocol, 6);
    EXPECT_EQ(h->dstPort, 80);
    EXPECT_EQ(driverPacket(*h, false, 1).dstAddr, 0u) << "a plain IPv6 address lies in no zone";

    const auto mapped = parsePacketHeaders(ipv6(17, {0, 1, 0, 2, 0, 8, 0, 0}, true));
    ASSERT_TRUE(mapped);
    EXPECT_EQ(driverPacket(*mapped, false, 1).dstAddr, 0x0A000002u);

    // ICMPv6 has a protocol number of its own, 58, but is handed on as ICMP, so that one protocol
    // value stands for both.
    const auto ping6 = parsePacketHeaders(ipv6(58, {128, 0, 0, 0}));
    ASSERT_TRUE(ping6);
    EXPECT_EQ(driverPacket(*ping6, false, 1).protocol, filterdriver::ipproto::Icmp);

    std::vector<uint8_t> routed = test::loopbackRoutingHeader(16, 6);
    routed.insert(routed.end(), t.begin(), t.end());
    const auto pastRoute = parsePacketHeaders(ipv6(43, routed));
    ASSERT_TRUE(pastRoute);
    EXPECT_TRUE(pastRoute->transportRead);
    EXPECT_EQ(pastRoute->dstPort, 80);
}

TEST(PacketHeaders, PacketsCutInTheirIpHeaderOrForeignGiveNothing) {
    const std::vector<uint8_t> whole = ipv4(6, tcp(1, 2, 0x02));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // 0x44 claims a header of 4 words, 16 bytes, too short to hold both addresses; 39 bytes are
    // one short of the fixed IPv6 header.
    const Case cases[] = {
        {"empty", {}},
        {"cut in the IP header", std::vector<uint8_t>(whole.begin(), whole.begin() + 12)},
        {"header length below 20",
         [&] {
             auto b = whole;
             b[0] = 0x44;
             return b;
         }()},
        {"version 5",
         [&] {
             auto b = whole;
             b[0] = 0x55;
             return b;
         }()},
        {"IPv6 cut", std::vector<uint8_t>(39, 0x60)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(parsePacketHeaders(c.bytes)) << c.name;
    // A later fragment has no transport header to read: it is judged by its addresses alone.
    const auto fragment = parsePacketHeaders(ipv4(6, {}, 0x0010));
    // transportRead is true although no port was read: it turns false for a header that was cut
    // off, not for one that a later fragment never carries.
    ASSERT_TRUE(fragment);
    EXPECT_TRUE(fragment->transportRead);
    EXPECT_EQ(fragment->dstPort, 0);
}

TEST(PacketHeaders, APacketCutBeforeItsTransportHeaderGivesItsAddressesAndIsNoScan) {
    // Flags 0 past the cut would make an arriving packet a null scan, had they been read.
    const std::vector<uint8_t> whole = ipv4(6, tcp(1, 2, 0));
    std::vector<uint8_t> routed = ipv6(43, test::loopbackRoutingHeader(16, 6));
    const std::vector<uint8_t> t = tcp(1234, 80, 0);
    routed.insert(routed.end(), t.begin(), t.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint8_t protocol; // the header where reading stopped
    };
    // The expected protocol shows how far reading came. Four bytes of a hop-by-hop header are less
    // than its minimum of 8, so reading stays at 0. The header with length 200 claims (200 + 1) *
    // 8 = 1608 bytes where 8 are present; its first two bytes could be read, so the protocol has
    // already moved on to 17.
    const Case cases[] = {
        {"cut in the TCP header", std::vector<uint8_t>(whole.begin(), whole.end() - 1), 6},
        {"TCP behind a routing header, cut where a 256-byte copy ends",
         std::vector<uint8_t>(routed.begin(), routed.begin() + 256), 6},
        {"cut in an extension header", ipv6(0, {6, 0, 0, 0}), 0},
        {"extension header running past the end", ipv6(60, {17, 200, 0, 0, 0, 0, 0, 0}), 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto h = parsePacketHeaders(c.bytes);
        ASSERT_TRUE(h);
        EXPECT_FALSE(h->transportRead);
        EXPECT_EQ(h->protocol, c.protocol);
        EXPECT_EQ(h->dstPort, 0);
        EXPECT_NE(h->dst, (std::array<uint8_t, 16>{})) << "the addresses were read";
        const filterdriver::PacketEvent p = driverPacket(*h, true, 0);
        EXPECT_FALSE(filterdriver::scanType(p));
    }
}

} // namespace
} // namespace hv::host
