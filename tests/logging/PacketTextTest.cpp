/*
 * Checks the functions that turn protocol numbers, ICMP types, addresses and ports into log text,
 * without building a packet. The tests run inputs against expected results, and where port names
 * matter they pass either a small ServiceNames table or null. Null means that no port has a name,
 * which changes both the address text and whether a port counts as known.
 */
#include "logging/PacketText.h"

#include "logging/ServiceNames.h"
#include "tests/logging/PacketFixtures.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::ip;

// The names lie on both sides of 1024: 80 and 53 are known by their number alone, 8080 only
// through its name.
ServiceNames someNames() {
    ServiceNames names;
    names.load(IniFile::parse("[services]\n80=www\n8080=http-alt\n53=domain\n"));
    return names;
}

struct ProtocolCase {
    uint8_t protocol;
    uint8_t icmpType;
    const char* text;
};

TEST(PacketText, ProtocolTexts) {
    // The type counts for ICMP alone, so TCP with type 8 stays "TCP (6)". A protocol without a
    // name gives its bare number, with no brackets.
    const ProtocolCase cases[] = {
        {1, 0, "ICMP (1) Echo Reply"},
        {1, 3, "ICMP (1) Destination Unreachable"},
        {1, 5, "ICMP (1) Redirect (change route)"},
        {1, 8, "ICMP (1) Echo Request"},
        {1, 18, "ICMP (1) Address Mask Reply"},
        // Types without a text keep the blank in front of the empty type text.
        {1, 1, "ICMP (1) "},
        {1, 19, "ICMP (1) "},
        {1, 255, "ICMP (1) "},
        {2, 0, "IGMP (2)"},
        {6, 8, "TCP (6)"},
        {17, 0, "UDP (17)"},
        {47, 0, "GRE (47)"},
        {50, 0, "50"},
        {0, 0, "0"},
        {255, 0, "255"},
    };
    for (const ProtocolCase& c : cases)
        EXPECT_EQ(protocolText(c.protocol, c.icmpType), c.text)
            << "protocol " << int(c.protocol) << " type " << int(c.icmpType);
}

TEST(PacketText, EveryIcmpTypeWithATextHasOneFromTheStringTable) {
    const std::map<uint8_t, std::string> expected = {
        {0, "Echo Reply"},          {3, "Destination Unreachable"},
        {4, "Source Quench"},       {5, "Redirect (change route)"},
        {8, "Echo Request"},        {11, "Time Exceeded"},
        {12, "Parameter Problem"},  {13, "Timestamp Request"},
        {14, "Timestamp Reply"},    {15, "Information Request"},
        {16, "Information Reply"},  {17, "Address Mask Request"},
        {18, "Address Mask Reply"},
    };
    // Covers the whole byte range, so a text for a type outside the table fails too. The counter
    // is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
    for (int type = 0; type < 256; ++type) {
        auto it = expected.find(uint8_t(type));
        EXPECT_EQ(icmpTypeText(uint8_t(type)), it == expected.end() ? "" : it->second) << "type " << type;
    }
}

struct AddressCase {
    uint32_t address;
    uint8_t protocol;
    uint16_t port;
    bool withNames;
    const char* text;
};

TEST(PacketText, AddressTexts) {
    const ServiceNames names = someNames();
    // UDP port 0 is still printed, and address 0 gives 0.0.0.0. Port 80 loses its "(www)" when the
    // names are null.
    const AddressCase cases[] = {
        {ip(192, 168, 0, 5), 6, 80, true, "192.168.0.5:80 (www)"},
        {ip(192, 168, 0, 5), 17, 53, true, "192.168.0.5:53 (domain)"},
        {ip(10, 0, 0, 2), 6, 1500, true, "10.0.0.2:1500"},
        {ip(10, 0, 0, 2), 6, 80, false, "10.0.0.2:80"},
        {ip(10, 0, 0, 2), 17, 0, true, "10.0.0.2:0"},
        {ip(255, 255, 255, 255), 6, 65535, true, "255.255.255.255:65535"},
        {0, 6, 8080, true, "0.0.0.0:8080 (http-alt)"},
        // Protocols without ports show the address alone, whatever port is passed.
        {ip(10, 1, 2, 3), 1, 80, true, "10.1.2.3"},
        {ip(10, 1, 2, 3), 50, 80, true, "10.1.2.3"},
    };
    for (const AddressCase& c : cases)
        EXPECT_EQ(addressText(c.address, c.protocol, c.port, c.withNames ? &names : nullptr), c.text);
}

TEST(PacketText, ScanTexts) {
    EXPECT_EQ(scanText(6), "XMas scan detected");
    EXPECT_EQ(scanText(7), "NULL scan detected");
    EXPECT_EQ(scanText(8), "FIN scan detected");
    // 5 and 9 lie directly beside the scan kinds. The result has no value here, which a caller can
    // tell from a text.
    for (uint8_t kind : {0, 5, 9, 17, 255})
        EXPECT_FALSE(scanText(kind)) << int(kind);
}

TEST(PacketText, KnownPortsAreBelow1024OrNamed) {
    const ServiceNames names = someNames();
    // 1023 and 1024 are the two sides of the limit. Passing names does not help 1024 or 65535, as
    // the table has no entry for them.
    struct {
        uint16_t port;
        bool withNames;
        bool known;
    } cases[] = {
        {0, false, true},   {1023, false, true},  {1024, false, false}, {1024, true, false},
        {8080, true, true}, {8080, false, false}, {65535, true, false}, {80, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isKnownPort(c.port, c.withNames ? &names : nullptr), c.known)
            << c.port << (c.withNames ? " with names" : " without names");
}

} // namespace
} // namespace hv
