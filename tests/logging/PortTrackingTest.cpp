/*
 * Checks how the port list is built from the host's endpoint tables and an owner source.
 * refillPortList() counts the endpoints, reads them into entries with ReadTcpPorts() and
 * ReadUdpPorts(), and turns those that have an owner path into rows; portListLines() then aligns
 * the rows as text. FakeHost and FakeOwnerDriver replace the system and the driver, and they count
 * or record calls so that the tests can also check what was asked and how often.
 */
#include "logging/PortTracking.h"

#include "driver/TextField.h"
#include "logging/ServiceNames.h"

#include <gtest/gtest.h>
#include <map>
#include <tuple>

namespace hv {
namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// A host with fixed tables. Each endpoints() call may add rows first, to show a table that grows
// between the count and the read.
class FakeHost : public HostServices {
public:
    std::optional<std::vector<HostProcess>> processes() override {
        ++processCalls;
        return processTable;
    }
    std::optional<std::vector<HostEndpoint>> endpoints() override {
        // Counted before the table is looked at, so an attempt on an unreadable table shows up as
        // well.
        ++endpointCalls;
        if (!endpointTable)
            return std::nullopt;
        // The rows are added to the stored table itself, so they stay and each further call adds
        // them again.
        for (const HostEndpoint& e : growth)
            endpointTable->push_back(e);
        return endpointTable;
    }
    std::optional<std::vector<HostRoute>> routes() override { return std::vector<HostRoute>{}; }
    std::vector<uint32_t> resolveName(const std::string&) override { return {}; }
    bool terminateProcess(uint32_t) override { return false; }
    bool suspendProcess(uint32_t) override { return false; }

    // An empty table means a host without endpoints. Calling reset() on it stands for a table that
    // cannot be read.
    std::optional<std::vector<HostEndpoint>> endpointTable = std::vector<HostEndpoint>{};
    std::optional<std::vector<HostProcess>> processTable = std::vector<HostProcess>{};
    std::vector<HostEndpoint> growth;
    int endpointCalls = 0;
    int processCalls = 0;
};

// The process id matters just to HostPortOwners, which takes it from the host table. The driver
// source finds its owner through the query.
HostEndpoint tcp(uint32_t local, uint16_t port, uint32_t remote, uint16_t remotePort, bool listening,
                 uint32_t pid = 0) {
    return {true, local, port, remote, remotePort, listening, pid};
}

HostEndpoint udp(uint32_t local, uint16_t port, uint32_t pid = 0) {
    return {false, local, port, 0, 0, false, pid};
}

// A driver that answers the owner query from a table keyed by the query's eight input bytes, and
// records every query.
class FakeOwnerDriver : public DeviceControl {
public:
    std::optional<ReplyFrame> call(uint32_t code, std::span<const uint8_t> input, uint32_t, int) override {
        // Other codes are turned away before the recording, so queries holds owner queries alone.
        if (code != ioctl::QueryPortOwner)
            return ReplyFrame{FrameStatus::UnknownCode, {}};
        // Recorded before the lookup, so a query that finds no owner is counted too.
        queries.emplace_back(input.begin(), input.end());
        const auto it = owners.find(queries.back());
        if (it == owners.end())
            return ReplyFrame{FrameStatus::Failed, {}};
        // The answer starts as zeros with its full size. The process id goes to offset 0 and the
        // path to a fixed field at offset 20.
        std::vector<uint8_t> out(kPortOwnerSize, 0);
        writeU32(out, 0, it->second.first);
        writeTextField(std::span(out).subspan(20, kPathFieldSize), it->second.second);
        return ReplyFrame{FrameStatus::Ok, out};
    }

    // The query for a local endpoint: port and address in network order, protocol 0 TCP or 1 UDP.
    static std::vector<uint8_t> query(uint16_t port, uint16_t protocol, uint32_t address) {
        return {uint8_t(port >> 8),     uint8_t(port),          uint8_t(protocol),     uint8_t(protocol >> 8),
                uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
    }
    // The key is built the same way as the expected query. A wrong byte order, protocol or address
    // in the code under test therefore finds no owner. Owning the same endpoint again replaces the
    // earlier entry.
    void own(uint16_t port, uint16_t protocol, uint32_t address, uint32_t pid, const std::string& path) {
        owners[query(port, protocol, address)] = {pid, path};
    }

    std::map<std::vector<uint8_t>, std::pair<uint32_t, std::string>> owners;
    std::vector<std::vector<uint8_t>> queries;
};

constexpr uint16_t kTcp = 0, kUdp = 1;
const char* const kBrowser = "C:\\Program Files\\Browser\\browser.exe";
const char* const kSvchost = "C:\\Windows\\System32\\svchost.exe";

class PortTrackingTest : public ::testing::Test {
protected:
    PortTrackingTest() { m_names.load(IniFile::parse("[services]\n80=www\n137=netbios-ns\n")); }

    std::vector<PortRow> refill() { return refillPortList(m_host, &m_owners, &m_names); }

    ServiceNames m_names;
    FakeHost m_host;
    FakeOwnerDriver m_driver;
    // Declared after m_driver because it is built from it.
    DriverPortOwners m_owners{m_driver};
};

void expectRows(const std::vector<PortRow>& rows, const std::vector<PortRow>& expected) {
    // This ends the helper alone, not the test that called it, and keeps the loop from reading
    // past the shorter list.
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].pid, expected[i].pid);
        EXPECT_EQ(rows[i].protocol, expected[i].protocol);
        EXPECT_EQ(rows[i].local, expected[i].local);
        EXPECT_EQ(rows[i].remote, expected[i].remote);
        EXPECT_EQ(rows[i].path, expected[i].path);
    }
}

TEST_F(PortTrackingTest, RowsShowOwnersEndpointsAndListeningTexts) {
    // Given in no particular order: the list follows the sorted tables, TCP first.
    m_host.endpointTable = std::vector<HostEndpoint>{
        udp(ip(192, 168, 1, 10), 137),
        tcp(ip(192, 168, 1, 10), 50000, ip(10, 0, 0, 2), 443, false),
        tcp(0, 80, 0, 0, true),
        udp(ip(192, 168, 1, 10), 5353),
    };
    m_driver.own(80, kTcp, 0, 4, "???");
    m_driver.own(50000, kTcp, ip(192, 168, 1, 10), 2100, kBrowser);
    m_driver.own(137, kUdp, ip(192, 168, 1, 10), 1000, kSvchost);
    // A path without a backslash serves whole as the name.
    m_driver.own(5353, kUdp, ip(192, 168, 1, 10), 1001, "mdns");

    expectRows(refill(),
               {
                   {"System", "4", "TCP", "0.0.0.0:80 (www)", "Listening for connections", "System"},
                   {"browser.exe", "2100", "TCP", "192.168.1.10:50000", "10.0.0.2:443", kBrowser},
                   {"svchost.exe", "1000", "UDP", "192.168.1.10:137 (netbios-ns)", "Listening for packets",
                    kSvchost},
                   {"mdns", "1001", "UDP", "192.168.1.10:5353", "Listening for packets", "mdns"},
               });
}

// No owner is set, so the queries fail, but they are recorded all the same. 8080 is 0x1F90 and 137
// is 0x89, sent with the high byte first. The process ids 77 and 78 from the host table play no
// part in the query.
TEST_F(PortTrackingTest, EachEndpointIsAskedOnceWithItsLocalEndInNetworkOrder) {
    m_host.endpointTable = std::vector<HostEndpoint>{tcp(ip(127, 0, 0, 1), 8080, 0, 0, true, 77),
                                                     udp(ip(192, 168, 1, 10), 137, 78)};
    refill();
    EXPECT_EQ(m_driver.queries, (std::vector<std::vector<uint8_t>>{
                                    {0x1F, 0x90, 0, 0, 127, 0, 0, 1},
                                    {0x00, 0x89, 1, 0, 192, 168, 1, 10},
                                }));
}

TEST_F(PortTrackingTest, EndpointsWithoutAnOwnerPathAreHidden) {
    m_host.endpointTable =
        std::vector<HostEndpoint>{tcp(0, 21, 0, 0, true), tcp(0, 22, 0, 0, true), tcp(0, 23, 0, 0, true)};
    // A process id alone is not enough for a row: 900 is answered here, yet port 22 stays out of
    // the list.
    m_driver.own(22, kTcp, 0, 900, ""); // answered, but without a path
    m_driver.own(23, kTcp, 0, 901, "C:\\sshd.exe");
    // 21 has no answer at all.
    expectRows(refill(),
               {{"sshd.exe", "901", "TCP", "0.0.0.0:23", "Listening for connections", "C:\\sshd.exe"}});
}

TEST_F(PortTrackingTest, NothingIsListedWithoutDriverOrTables) {
    m_host.endpointTable = std::vector<HostEndpoint>{tcp(0, 80, 0, 0, true)};
    m_driver.own(80, kTcp, 0, 4, "???");
    // Without an owner source no row could have a path, so the list is given up before the host is
    // read.
    EXPECT_TRUE(refillPortList(m_host, nullptr, &m_names).empty()) << "driver not open";
    EXPECT_EQ(m_host.endpointCalls, 0);

    m_host.endpointTable.reset();
    EXPECT_TRUE(refill().empty()) << "host tables unreadable";
    EXPECT_TRUE(m_driver.queries.empty());

    // m_host has lost its table by now, so a second host is needed to show that failing owner
    // queries alone also empty the list.
    FakeHost healthy;
    healthy.endpointTable = std::vector<HostEndpoint>{tcp(0, 80, 0, 0, true)};
    FakeOwnerDriver unreachable;
    DriverPortOwners owners(unreachable);
    EXPECT_TRUE(refillPortList(healthy, &owners, &m_names).empty()) << "every owner query fails";
}

TEST_F(PortTrackingTest, ReadCountsWithoutQueriesAndFillsAtMostTheCapacity) {
    // The TCP ports are given as 3, 1, 2, while the entries below come back sorted from 1.
    m_host.endpointTable = std::vector<HostEndpoint>{tcp(0, 3, 0, 0, true), tcp(0, 1, 0, 0, true),
                                                     tcp(0, 2, 0, 0, true), udp(0, 9)};
    for (uint16_t port : {1, 2, 3})
        m_driver.own(port, kTcp, 0, port, "C:\\p" + std::to_string(port) + ".exe");

    // An empty span asks for the count alone.
    EXPECT_EQ(ReadTcpPorts(m_host, &m_owners, {}), 3u);
    EXPECT_EQ(ReadUdpPorts(m_host, &m_owners, {}), 1u);
    EXPECT_TRUE(m_driver.queries.empty()) << "counting asks no owner";

    std::vector<PortEntry> entries(2);
    // The return value may be larger than the span, so a caller must limit its loop to the entries
    // it passed. With room for 2 of 3 endpoints, just 2 owners are asked.
    EXPECT_EQ(ReadTcpPorts(m_host, &m_owners, entries), 3u) << "the host's count, beyond the capacity";
    EXPECT_EQ(m_driver.queries.size(), 2u);
    EXPECT_EQ(entries[0].localPort, 1);
    EXPECT_EQ(entries[0].pid, 1u);
    EXPECT_EQ(entries[0].path, "C:\\p1.exe");
    EXPECT_EQ(entries[0].state, kTcpStateListening);
    EXPECT_EQ(entries[1].localPort, 2);

    std::vector<PortEntry> unowned(1);
    // Without an owner source the entries are still filled, but with process id 0 and an empty
    // path.
    EXPECT_EQ(ReadTcpPorts(m_host, nullptr, unowned), 3u);
    EXPECT_EQ(unowned[0].pid, 0u);
    EXPECT_TRUE(unowned[0].path.empty());
}

TEST_F(PortTrackingTest, UdpEntriesCarryOnlyTheirLocalEnd) {
    // The host row has a remote end and a listening flag set, and neither may reach the UDP entry.
    m_host.endpointTable =
        std::vector<HostEndpoint>{{false, ip(10, 0, 0, 1), 53, ip(10, 0, 0, 9), 999, true, 0}};
    std::vector<PortEntry> entries(1);
    ASSERT_EQ(ReadUdpPorts(m_host, nullptr, entries), 1u);
    EXPECT_EQ(entries[0].localAddress, ip(10, 0, 0, 1));
    EXPECT_EQ(entries[0].localPort, 53);
    EXPECT_EQ(entries[0].remoteAddress, 0u);
    EXPECT_EQ(entries[0].remotePort, 0);
    EXPECT_EQ(entries[0].state, 0u);
}

// The entries are sized by the count, so a later and longer read must not write past them.
TEST_F(PortTrackingTest, ATableThatGrowsAfterTheCountFillsOnlyTheCountedEntries) {
    m_host.endpointTable = std::vector<HostEndpoint>{tcp(0, 10, 0, 0, true)};
    m_host.growth = {tcp(0, 5, 0, 0, true)}; // each read finds one more, sorted in front
    m_driver.own(5, kTcp, 0, 5, "C:\\five.exe");
    m_driver.own(10, kTcp, 0, 10, "C:\\ten.exe");
    const std::vector<PortRow> rows = refill();
    // Count: 2 rows (5, 10). Read: 3 rows (5, 5, 10), of which the first two are filled.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, "C:\\five.exe");
    // The new row for port 5 sorts in front and pushes port 10 out of the two entries, although
    // port 10 was in the table from the start.
    EXPECT_EQ(rows[1].path, "C:\\five.exe");
    EXPECT_EQ(m_driver.queries.size(), 2u) << "one query per filled TCP entry; no UDP endpoints";
}

TEST(HostPortOwnersTest, OwnersComeFromTheHostsOwnTables) {
    FakeHost host;
    // Port 25 has process id 0 and port 631 belongs to process 800, whose path is empty. Both are
    // left out, as with a driver that gives no path.
    host.endpointTable = std::vector<HostEndpoint>{tcp(0, 22, 0, 0, true, 700), tcp(0, 25, 0, 0, true, 0),
                                                   tcp(0, 631, 0, 0, true, 800), udp(0, 68, 700)};
    host.processTable = std::vector<HostProcess>{{700, 1, "Z:\\usr\\sbin\\sshd", 0, 1}, {800, 1, "", 0, 1}};
    HostPortOwners owners(host);
    // With null names port 22 is shown as a bare number. The name "sshd" is the last part of the
    // path.
    expectRows(refillPortList(host, &owners, nullptr),
               {
                   {"sshd", "700", "TCP", "0.0.0.0:22", "Listening for connections", "Z:\\usr\\sbin\\sshd"},
                   {"sshd", "700", "UDP", "0.0.0.0:68", "Listening for packets", "Z:\\usr\\sbin\\sshd"},
               });
    EXPECT_EQ(host.processCalls, 1) << "the process table is read once per owner source";
}

// A column is as wide as its longest cell, heading included, plus two blanks. "Listening for
// connections" has 25 characters, so the path starts 27 after the remote address. The last column
// gets no padding.
TEST(PortListLinesTest, ColumnsAlignUnderAHeading) {
    const std::vector<std::string> lines = portListLines(
        {{"System", "4", "TCP", "0.0.0.0:80 (www)", "Listening for connections", "System"},
         {"svchost.exe", "1000", "UDP", "192.168.1.10:137", "Listening for packets", kSvchost}});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Application  PID   Protocol  Local Address     Remote Address             Path");
    EXPECT_EQ(lines[1], "System       4     TCP       0.0.0.0:80 (www)  Listening for connections  System");
    EXPECT_EQ(lines[2],
              std::string("svchost.exe  1000  UDP       192.168.1.10:137  Listening for packets      ") +
                  kSvchost);
    EXPECT_EQ(portListLines({}).size(), 1u) << "only the heading";
}

} // namespace
} // namespace hv
