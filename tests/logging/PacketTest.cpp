/*
 * Checks how a CHVPacket turns a raw log record into texts, ports, addresses, owner data and a
 * time. Records come from makeRecord(), a fake device answers the owner and parent requests, and
 * PacketSources supplies port names, the long-path lookup and the time formats. The packet does
 * its work while it is constructed, so a test sets up the device and the sources first, builds the
 * packet, and then reads its fields or the requests the device recorded.
 */
#include "logging/Packet.h"

#include "logging/ServiceNames.h"
#include "tests/logging/PacketFixtures.h"
#include "tests/support/TempDir.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace hv {
namespace {

using test::FakeOwnerDevice;
using test::ip;
using test::makeRecord;
using test::PacketShape;

constexpr uint8_t kInbound = kInboundClass;
constexpr uint8_t kOutbound = test::kOutboundClass;

// The environment members come first, so the time zone and locale are set before the other members
// are built and outlast them. m_sources points at m_names and the packets are given the address of
// m_device, so these have to live together for the whole test.
class PacketTest : public ::testing::Test {
protected:
    PacketTest() {
        m_names.load(IniFile::parse("[services]\n80=www\n53=domain\n8080=http-alt\n"));
        m_sources.serviceNames = &m_names;
        // An empty answer means that no long form was found, and the packet then keeps the path as
        // the driver gave it. Without this stub the default lookup would search the drive.
        m_sources.longPath = [](const std::string&) { return std::string(); };
        m_device.setOwner(1200, 600, "C:\\Apps\\Browser.exe", "C:\\Windows\\Explorer.EXE");
    }

    // Takes m_device and m_sources as they are at the time of the call, so a test has to change
    // them before it makes the packet.
    CHVPacket make(const PacketShape& desc) { return CHVPacket(makeRecord(desc), &m_device, m_sources); }

    test::ScopedEnv m_zone{"TZ", "UTC0"};
    test::ScopedEnv m_locale{"LC_ALL", "C"};
    ServiceNames m_names;
    PacketSources m_sources;
    FakeOwnerDevice m_device;
};

// initiating is 1 for TCP with SYN and for protocols other than TCP. knownPorts uses bit 0 for the
// source port and bit 1 for the destination port, so 0x2 means that just the destination is below
// 1024 or named.
struct TextCase {
    const char* name;
    PacketShape desc;
    const char* appPath;
    int32_t initiating;
    int32_t inbound;
    const char* srcText;
    const char* dstText;
    const char* protocolText;
    uint32_t knownPorts;
};

TEST_F(PacketTest, TextsOfScansPingsAndOtherProtocols) {
    const uint32_t remote = ip(10, 0, 0, 2), local = ip(192, 168, 0, 5);
    // In the rows of kinds 6, 7 and 8 the scan text takes the place of the application path. Rows
    // without ports expect 0x3: for protocol 50 the ports 1234 and 5678 are dropped, both count as
    // 0, and 0 is below 1024. The FIN scan gives 0x2, as 4000 has no name and 8080 is http-alt.
    const TextCase cases[] = {
        {"inbound TCP without SYN",
         {kInbound, 0, 6, remote, local, 80, 1500},
         "C:\\Apps\\Browser.exe",
         0,
         1,
         "10.0.0.2:80 (www)",
         "192.168.0.5:1500",
         "TCP (6)",
         0x1},
        {"XMas scan",
         {kInbound, 6, 6, remote, local, 80, 1500},
         "XMas scan detected",
         0,
         1,
         "10.0.0.2:80 (www)",
         "192.168.0.5:1500",
         "TCP (6)",
         0x1},
        {"NULL scan",
         {kInbound, 7, 6, remote, local, 80, 1500},
         "NULL scan detected",
         0,
         1,
         "10.0.0.2:80 (www)",
         "192.168.0.5:1500",
         "TCP (6)",
         0x1},
        {"FIN scan",
         {kInbound, 8, 6, remote, local, 4000, 8080},
         "FIN scan detected",
         0,
         1,
         "10.0.0.2:4000",
         "192.168.0.5:8080 (http-alt)",
         "TCP (6)",
         0x2},
        {"outbound TCP with SYN",
         {kOutbound, 0, 6, local, remote, 49152, 80, 0, true},
         "C:\\Apps\\Browser.exe",
         1,
         0,
         "192.168.0.5:49152",
         "10.0.0.2:80 (www)",
         "TCP (6)",
         0x2},
        {"UDP never waits for SYN",
         {kOutbound, 0, 17, local, remote, 5353, 53},
         "C:\\Apps\\Browser.exe",
         1,
         0,
         "192.168.0.5:5353",
         "10.0.0.2:53 (domain)",
         "UDP (17)",
         0x2},
        {"ICMP echo request",
         {kOutbound, 0, 1, local, remote, 0, 0, 8},
         "C:\\Apps\\Browser.exe",
         1,
         0,
         "192.168.0.5",
         "10.0.0.2",
         "ICMP (1) Echo Request",
         0x3},
        {"ICMP of a type without text",
         {kInbound, 0, 1, remote, local, 0, 0, 42},
         "C:\\Apps\\Browser.exe",
         1,
         1,
         "10.0.0.2",
         "192.168.0.5",
         "ICMP (1) ",
         0x3},
        {"protocol 50",
         {kOutbound, 0, 50, local, remote, 1234, 5678},
         "C:\\Apps\\Browser.exe",
         1,
         0,
         "192.168.0.5",
         "10.0.0.2",
         "50",
         0x3},
        {"GRE",
         {kOutbound, 0, 47, local, remote},
         "C:\\Apps\\Browser.exe",
         1,
         0,
         "192.168.0.5",
         "10.0.0.2",
         "GRE (47)",
         0x3},
        {"class other than 1 is outbound",
         {5, 0, 17, local, remote, 2000, 3000},
         "C:\\Apps\\Browser.exe",
         1,
         0,
         "192.168.0.5:2000",
         "10.0.0.2:3000",
         "UDP (17)",
         0x0},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CHVPacket p = make(c.desc);
        EXPECT_EQ(p.m_kind, c.desc.kind);
        EXPECT_EQ(p.m_protocol, c.desc.protocol);
        EXPECT_EQ(p.m_appPath, c.appPath);
        EXPECT_EQ(p.m_initiating, c.initiating);
        EXPECT_EQ(p.m_inbound, c.inbound);
        EXPECT_EQ(p.m_srcText, c.srcText);
        EXPECT_EQ(p.m_dstText, c.dstText);
        EXPECT_EQ(p.m_protocolText, c.protocolText);
        EXPECT_EQ(p.m_knownPorts, c.knownPorts);
    }
}

// The shape carries ports and an ICMP type together, and the packet must keep just what its
// protocol uses: the ports for 6 and 17, the type for 1. For 50 and 2 the values 1500, 80 and 3
// all become 0.
TEST_F(PacketTest, PortsAndIcmpTypeOnlyForTheirProtocols) {
    struct {
        uint8_t protocol;
        uint16_t srcPort, dstPort;
        uint8_t icmpType;
    } cases[] = {{6, 1500, 80, 0}, {17, 53, 5353, 0}, {1, 0, 0, 3}, {50, 0, 0, 0}, {2, 0, 0, 0}};
    for (const auto& c : cases) {
        PacketShape desc{kOutbound, 0, c.protocol, ip(1, 2, 3, 4), ip(5, 6, 7, 8), 1500, 80, 3};
        if (c.protocol == 17)
            desc.sourcePort = 53, desc.destinationPort = 5353;
        const CHVPacket p = make(desc);
        EXPECT_EQ(p.m_srcPort, c.srcPort) << int(c.protocol);
        EXPECT_EQ(p.m_dstPort, c.dstPort) << int(c.protocol);
        EXPECT_EQ(p.m_icmpType, c.icmpType) << int(c.protocol);
    }
}

TEST_F(PacketTest, AddressesAreKeptInNetworkByteOrder) {
    const CHVPacket p = make({kOutbound, 0, 6, ip(10, 0, 0, 2), ip(192, 168, 0, 5), 1, 2});
    uint8_t src[4], dst[4];
    // memcpy shows the bytes as they lie in memory. Comparing the integers instead would give
    // different results on little-endian and big-endian machines.
    std::memcpy(src, &p.m_srcAddr, 4);
    std::memcpy(dst, &p.m_dstAddr, 4);
    EXPECT_EQ(std::vector<uint8_t>(src, src + 4), (std::vector<uint8_t>{10, 0, 0, 2}));
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{192, 168, 0, 5}));
    // The accessors convert back to the host-order values the shape was built with.
    EXPECT_EQ(p.sourceHostOrder(), ip(10, 0, 0, 2));
    EXPECT_EQ(p.destinationHostOrder(), ip(192, 168, 0, 5));
}

struct OwnerQueryCase {
    const char* name;
    PacketShape desc;
    std::vector<uint8_t> request; // port (network order), protocol class, local address
};

// The local end is the destination of an inbound packet and the source of an outbound one. Port
// 0x1234 becomes the bytes 0x12 and 0x34. The protocol class follows with its low byte first: 0
// for TCP, 1 for UDP and 2 for the others. Protocol 50 sends port 0 although its shape has 7.
TEST_F(PacketTest, OwnerIsAskedForTheLocalEnd) {
    const OwnerQueryCase cases[] = {
        {"inbound TCP: the destination",
         {kInbound, 0, 6, ip(10, 0, 0, 2), ip(192, 168, 0, 5), 80, 0x1234},
         {0x12, 0x34, 0, 0, 192, 168, 0, 5}},
        {"outbound UDP: the source",
         {kOutbound, 0, 17, ip(192, 168, 0, 5), ip(8, 8, 8, 8), 0xC001, 53},
         {0xC0, 0x01, 1, 0, 192, 168, 0, 5}},
        {"outbound ICMP: no port",
         {kOutbound, 0, 1, ip(192, 168, 0, 5), ip(8, 8, 8, 8), 0, 0, 8},
         {0, 0, 2, 0, 192, 168, 0, 5}},
        {"inbound protocol 50",
         {kInbound, 0, 50, ip(8, 8, 8, 8), ip(192, 168, 0, 9), 7, 7},
         {0, 0, 2, 0, 192, 168, 0, 9}},
    };
    for (const OwnerQueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one device, so without clearing, calls[0] would still be the request of
        // the first row.
        m_device.calls.clear();
        // The packet itself is dropped, since building it is enough to send the owner request.
        make(c.desc);
        ASSERT_FALSE(m_device.calls.empty());
        EXPECT_EQ(m_device.calls[0].code, ioctl::QueryPortOwner);
        EXPECT_EQ(m_device.calls[0].input, c.request);
    }
}

// One answer carries both process ids and both paths, so a packet of kind 0 costs a single
// request.
TEST_F(PacketTest, OwnerAndParentComeFromTheOwnerAnswer) {
    const CHVPacket p = make({kOutbound, 0, 6, ip(192, 168, 0, 5), ip(10, 0, 0, 2), 49152, 80});
    EXPECT_EQ(p.m_pid, 1200u);
    EXPECT_EQ(p.m_parentPid, 600u);
    EXPECT_EQ(p.m_appPath, "C:\\Apps\\Browser.exe");        // case kept
    EXPECT_EQ(p.m_parentPath, "C:\\Windows\\Explorer.EXE"); // as the driver names it
    EXPECT_EQ(m_device.codes(), std::vector<uint32_t>{ioctl::QueryPortOwner});
}

// For this kind the parent in the owner answer is just a step on the way: the packet asks for the
// parent of 600, gets 4, and then asks for the path of 4. The Explorer path from the owner answer
// is not used.
TEST_F(PacketTest, RestrictedParentKindAsksTheDriverForTheParent) {
    m_device.parents[600] = 4;
    m_device.paths[4] = "C:\\Windows\\System32\\SERVICES.EXE";
    const CHVPacket p =
        make({kOutbound, kRestrictedParentKind, 6, ip(192, 168, 0, 5), ip(10, 0, 0, 2), 1, 2});
    EXPECT_EQ(p.m_pid, 1200u);
    EXPECT_EQ(p.m_parentPid, 4u);
    EXPECT_EQ(p.m_parentPath, "C:\\Windows\\System32\\SERVICES.EXE");
    // The second and third requests take their input from the answer before them, which fixes the
    // order. The assertion also ends the test before calls[1] and calls[2] are read from a list
    // that is too short.
    ASSERT_EQ(m_device.codes(),
              (std::vector<uint32_t>{ioctl::QueryPortOwner, ioctl::GetParentPid, ioctl::GetProcessPath}));
    EXPECT_EQ(readU32(m_device.calls[1].input, 0), 600u);
    EXPECT_EQ(readU32(m_device.calls[2].input, 0), 4u);
}

// No parent is set for 600, so the chain ends after the second request. The parent stays empty and
// does not fall back to 600 and its path, while the owner itself is kept.
TEST_F(PacketTest, RestrictedParentKindWithoutAParentAnswer) {
    const CHVPacket p =
        make({kOutbound, kRestrictedParentKind, 6, ip(192, 168, 0, 5), ip(10, 0, 0, 2), 1, 2});
    EXPECT_EQ(p.m_pid, 1200u);
    EXPECT_EQ(p.m_parentPid, 0u);
    EXPECT_EQ(p.m_parentPath, "");
    EXPECT_EQ(m_device.codes(), (std::vector<uint32_t>{ioctl::QueryPortOwner, ioctl::GetParentPid}));
}

// The answer must have exactly kPortOwnerSize bytes: one byte less or more counts as no answer,
// just like a failed status.
TEST_F(PacketTest, AFailedOwnerRequestLeavesTheOwnerEmpty) {
    struct FailureCase {
        const char* name;
        std::function<void(FakeOwnerDevice&)> setUp;
        bool withDevice;
    } cases[] = {
        {"no answer", [](FakeOwnerDevice& d) { d.ownerAnswer.reset(); }, true},
        {"short answer", [](FakeOwnerDevice& d) { d.ownerAnswer->resize(kPortOwnerSize - 1); }, true},
        {"long answer", [](FakeOwnerDevice& d) { d.ownerAnswer->resize(kPortOwnerSize + 1); }, true},
        {"failed status", [](FakeOwnerDevice& d) { d.ownerStatus = FrameStatus::Failed; }, true},
        {"no device", [](FakeOwnerDevice&) {}, false},
    };
    for (const FailureCase& c : cases) {
        // The restricted kind is tried too, because it would send further requests if the packet
        // went on without an owner.
        for (uint8_t kind : {uint8_t(0), kRestrictedParentKind}) {
            SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(kind));
            // A fresh device for each run keeps the damage and the recorded calls of one case out
            // of the next.
            FakeOwnerDevice device;
            device.setOwner(1200, 600, "C:\\Apps\\Browser.exe", "C:\\Windows\\Explorer.exe");
            // Process 0 has a parent here, so a packet that asked for the parent of an empty owner
            // would find 4 and services.exe, and the checks below would fail.
            device.parents[0] = 4;
            device.paths[4] = "C:\\Windows\\System32\\services.exe";
            c.setUp(device);
            const PacketShape desc{kInbound, kind, 6, ip(10, 0, 0, 2), ip(192, 168, 0, 5), 80, 1500};
            const CHVPacket p(makeRecord(desc), c.withDevice ? &device : nullptr, m_sources);
            EXPECT_EQ(p.m_pid, 0u);
            EXPECT_EQ(p.m_parentPid, 0u);
            EXPECT_EQ(p.m_appPath, "");
            EXPECT_EQ(p.m_parentPath, "");
            EXPECT_EQ(device.calls.size(), c.withDevice ? 1u : 0u);
            // The rest of the record does not depend on the owner.
            EXPECT_EQ(p.m_srcText, "10.0.0.2:80 (www)");
            EXPECT_EQ(p.m_protocolText, "TCP (6)");
        }
    }
}

TEST_F(PacketTest, TheOwnerPathTakesItsLongForm) {
    // The lookup knows exactly one path and reports failure for others with an empty string.
    m_sources.longPath = [](const std::string& path) {
        return path == "C:\\PROGRA~1\\APP\\APP.EXE" ? std::string("C:\\Program Files\\App\\app.exe") : "";
    };
    m_device.setOwner(7, 8, "C:\\PROGRA~1\\APP\\APP.EXE", "C:\\PROGRA~1\\PARENT.EXE");
    CHVPacket p = make({kOutbound, 0, 6, ip(192, 168, 0, 5), ip(10, 0, 0, 2), 1, 2});
    EXPECT_EQ(p.m_appPath, "C:\\Program Files\\App\\app.exe");
    EXPECT_EQ(p.m_parentPath, "C:\\PROGRA~1\\PARENT.EXE"); // the parent is kept as it is

    // A path whose long form cannot be found is kept rather than lost.
    m_device.setOwner(7, 8, "C:\\GONE~1\\X.EXE", "");
    p = make({kOutbound, 0, 6, ip(192, 168, 0, 5), ip(10, 0, 0, 2), 1, 2});
    EXPECT_EQ(p.m_appPath, "C:\\GONE~1\\X.EXE");
}

TEST_F(PacketTest, TheDefaultLongFormLooksAtTheDrive) {
    test::ScopedXdg xdg;
    const std::filesystem::path folder =
        std::filesystem::path(xdg.driveC()) / "Program Files" / "Mozilla Firefox";
    // The short names are resolved against real folders, so the path has to exist first. PROGRA~1
    // then leads to Program Files, MOZILL~1 to Mozilla Firefox, and FIREFOX.EXE takes the case of
    // the file on disk.
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "firefox.exe") << "MZ";
    m_device.setOwner(7, 8, "C:\\PROGRA~1\\MOZILL~1\\FIREFOX.EXE", "");
    // longPath is left at its default here. The packet is built directly because make() would pass
    // the fixture's stub.
    PacketSources defaults;
    defaults.serviceNames = &m_names;
    const CHVPacket p(makeRecord({kOutbound, 0, 6, ip(192, 168, 0, 5), ip(10, 0, 0, 2), 1, 2}), &m_device,
                      defaults);
    EXPECT_EQ(p.m_appPath, "C:\\Program Files\\Mozilla Firefox\\firefox.exe");
}

TEST_F(PacketTest, TimeIsTheLocalTimeOfTheStamp) {
    // Takes the place of the fixture's UTC0 for this test. EST5 lies five hours behind UTC, so
    // 12:34:56 becomes 07:34:56.
    test::ScopedEnv zone("TZ", "EST5");
    PacketShape desc{kOutbound, 0, 6, ip(192, 168, 0, 5), ip(10, 0, 0, 2), 1, 2};
    desc.fileTime = test::fileTimeUtc(2024, 1, 17, 12, 34, 56);
    const CHVPacket p = make(desc);
    EXPECT_EQ(p.m_dateText, "01/17/24");
    EXPECT_EQ(p.m_timeText, "07:34:56");
    EXPECT_TRUE(p.m_time.valid);
    // The whole part counts the days since 30 December 1899, and the fraction is 27296 seconds of
    // the day divided by 86400.
    EXPECT_DOUBLE_EQ(p.m_time.value, 45308.0 + (7 * 3600 + 34 * 60 + 56) / 86400.0);

    m_sources.timeFormat = {"%Y-%m-%d", "%H.%M"};
    const CHVPacket custom = make(desc);
    EXPECT_EQ(custom.m_dateText, "2024-01-17");
    EXPECT_EQ(custom.m_timeText, "07.34");
}

TEST_F(PacketTest, AStampBeyondTheLoggableRangeGivesNoTime) {
    PacketShape desc{kOutbound, 0, 6, ip(192, 168, 0, 5), ip(10, 0, 0, 2), 1, 2};
    // The largest stamp lies far beyond the year 9999, where automation dates end. The packet then
    // leaves both texts empty along with the number, but still fills fields that do not need the
    // time.
    desc.fileTime = UINT64_MAX;
    const CHVPacket p = make(desc);
    EXPECT_FALSE(p.m_time.valid);
    EXPECT_EQ(p.m_time.value, 0.0);
    EXPECT_EQ(p.m_dateText, "");
    EXPECT_EQ(p.m_timeText, "");
    EXPECT_EQ(p.m_srcText, "192.168.0.5:1");
}

TEST_F(PacketTest, TraceLineNamesOwnerParentAndAddresses) {
    // In a scan the text replaces the owner's path, so the line tells the owner by the process id
    // 1200 alone. The 1 after the parent means inbound, and the 6 is the protocol.
    const CHVPacket scan = make({kInbound, 7, 6, ip(10, 0, 0, 2), ip(192, 168, 0, 5), 80, 1500});
    EXPECT_EQ(firewallTraceText(scan),
              "Firewall 0x7,NULL scan detected(1200),C:\\Windows\\Explorer.EXE(600),1,6,"
              "10.0.0.2:80 (www),192.168.0.5:1500");
    // Empty fields keep their commas and brackets, so the line has the same number of fields as a
    // full one.
    EXPECT_EQ(firewallTraceText(CHVPacket()), "Firewall 0x0,(0),(0),0,0,,");
}

// A default packet and one with a stamp out of range both hold the time 0.0. Just the valid flag
// tells them apart.
TEST(PacketDefaults, AnEmptyRecordHasAValidZeroTime) {
    const CHVPacket p;
    EXPECT_TRUE(p.m_time.valid);
    EXPECT_EQ(p.m_time.value, 0.0);
    EXPECT_EQ(p.m_appPath, "");
    EXPECT_EQ(p.m_knownPorts, 0u);
    EXPECT_EQ(p.m_initiating, 0);
}

} // namespace
} // namespace hv
