/*
 * Checks the readers of Linux proc texts on fixed samples, then ProcHostServices as a whole on a
 * proc tree written to a temporary folder. The parser tests cover sockets, routes, process stat
 * lines, uptime, socket links, thread status and memory maps, with malformed input beside good
 * input. ProcTreeTest joins these pieces: inodes from the socket tables are matched with the fd
 * links of the processes to find each socket's owner. The socket and route samples hold address
 * words in little-endian form, so the tests that use them are skipped on other machines.
 */
#include "platform/ProcHostServices.h"

#include "tests/support/TempDir.h"

#include <bit>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace hv {
namespace {

namespace fs = std::filesystem;

// The first part lands in the highest byte, which is host order: ip(192, 168, 1, 10) is
// 0xC0A8010A.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// The fixture texts are what a little-endian machine prints: each address word as it sits in memory.
bool littleEndian() {
    return std::endian::native == std::endian::little;
}

constexpr const char* kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   "
    "uid  timeout inode\n";
// A listener on port 80 (state 0A), an established connection (01) and a socket in TIME_WAIT (06),
// which has inode 0. ProcTreeTest uses the same table, so its fd links and expected owners depend
// on the inodes 5001 and 5002. Ports are plain hex without swapped bytes: C350 is 50000.
constexpr const char* kTcpTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 5001 1 "
    "0000000045a9d77c 100 0 0 10 0\n"
    "   1: 0A01A8C0:C350 0E0A0A0A:01BB 01 00000000:00000000 02:000A7D5E 00000000  1000        0 5002 2 "
    "0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:1F90 0100007F:D431 06 00000000:00000000 03:00001234 00000000     0        0 0 3 "
    "0000000000000000\n";

// Rows are filled in by position, so a change in the order of the fields silently changes the
// meaning of every expected row.
struct TableRow {
    bool listening;
    uint32_t localAddress;
    uint16_t localPort;
    uint32_t remoteAddress;
    uint16_t remotePort;
    uint8_t state;
    uint64_t inode;
};

// The size is asserted first, because the loop indexes both lists. A failed assertion leaves only
// this helper and not the calling test.
void expectRows(const std::vector<ProcSocket>& sockets, const std::vector<TableRow>& rows) {
    ASSERT_EQ(sockets.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const HostEndpoint& e = sockets[i].endpoint;
        EXPECT_EQ(e.listening, rows[i].listening);
        EXPECT_EQ(e.localAddress, rows[i].localAddress);
        EXPECT_EQ(e.localPort, rows[i].localPort);
        EXPECT_EQ(e.remoteAddress, rows[i].remoteAddress);
        EXPECT_EQ(e.remotePort, rows[i].remotePort);
        EXPECT_EQ(sockets[i].state, rows[i].state);
        EXPECT_EQ(sockets[i].inode, rows[i].inode);
        // The table names no process. The PID stays 0 at this stage and is filled in later from
        // the inode.
        EXPECT_EQ(e.pid, 0u);
    }
}

TEST(ProcNetTable, TcpRowsGiveHostOrderAddressesAndPorts) {
    if (!littleEndian())
        GTEST_SKIP() << "fixture text is little-endian";
    // The two flags say whether the table is TCP and whether its addresses are IPv6. In the second
    // row 0A01A8C0 stands for the bytes C0 A8 01 0A, which is 192.168.1.10.
    const std::vector<ProcSocket> sockets = parseProcNetTable(kTcpTable, true, false);
    expectRows(sockets, {
                            {true, 0, 80, 0, 0, 0x0A, 5001},
                            {false, ip(192, 168, 1, 10), 50000, ip(10, 10, 10, 14), 443, 0x01, 5002},
                            {false, ip(127, 0, 0, 1), 8080, ip(127, 0, 0, 1), 54321, 0x06, 0},
                        });
    for (const ProcSocket& s : sockets)
        EXPECT_TRUE(s.endpoint.tcp);
}

TEST(ProcNetTable, UdpRowsAreNeverListeningSockets) {
    if (!littleEndian())
        GTEST_SKIP() << "fixture text is little-endian";
    // State 0A in a UDP table means nothing; UDP endpoints have no listening state.
    const std::string text = std::string(kTcpHeader) +
                             "  137: 0A01A8C0:0089 00000000:0000 0A 00000000:00000000 00:00000000 00000000   "
                             "  0        0 7001 2 0000000000000000 0\n";
    // The raw state 0x0A is still handed on unchanged; only the listening flag depends on the
    // protocol.
    const std::vector<ProcSocket> sockets = parseProcNetTable(text, false, false);
    expectRows(sockets, {{false, ip(192, 168, 1, 10), 137, 0, 0, 0x0A, 7001}});
    EXPECT_FALSE(sockets[0].endpoint.tcp);
}

TEST(ProcNetTable, Ipv6RowsKeepOnlyThoseWithAnIpv4Form) {
    if (!littleEndian())
        GTEST_SKIP() << "fixture text is little-endian";
    const std::string tail = " 00000000:00000000 00:00000000 00000000     0        0 ";
    // An IPv6 address is printed as four 32-bit words, each byte-swapped by itself. That is why
    // the ::ffff: prefix shows up as FFFF0000 in the third word, and the IPv4 address is the
    // fourth word, read just as in an IPv4 table.
    const std::string text =
        std::string(kTcpHeader) +
        // [::]:22 listening: a dual-stack socket, shown as 0.0.0.0:22
        "   0: 00000000000000000000000000000000:0016 00000000000000000000000000000000:0000 0A" + tail +
        "9001 1\n" +
        // ::ffff:192.168.1.10:22 connected to ::ffff:10.0.0.2:40000
        "   1: 0000000000000000FFFF00000A01A8C0:0016 0000000000000000FFFF00000200000A:9C40 01" + tail +
        "9002 1\n" +
        // ::1:631 listening: loopback IPv6 only
        "   2: 00000000000000000000000001000000:0277 00000000000000000000000000000000:0000 0A" + tail +
        "9003 1\n" +
        // [::]:443 connected to 2001:db8::1: the remote end has no IPv4 form
        "   3: 00000000000000000000000000000000:01BB B80D0120000000000000000001000000:D000 01" + tail +
        "9004 1\n";
    // Two of the four rows remain. Both ends need an IPv4 form: the last row is dropped for its
    // remote address alone, although its local address would pass.
    expectRows(parseProcNetTable(text, true, true),
               {
                   {true, 0, 22, 0, 0, 0x0A, 9001},
                   {false, ip(192, 168, 1, 10), 22, ip(10, 0, 0, 2), 40000, 0x01, 9002},
               });
}

TEST(ProcNetTable, MalformedLinesAreSkipped) {
    if (!littleEndian())
        GTEST_SKIP() << "fixture text is little-endian";
    // A good row follows each bad one, so the test also shows that a broken line does not end the
    // parsing or spoil the next row.
    const std::string good = "   9: 0100007F:0035 00000000:0000 0A 00000000:00000000 00:00000000 00000000"
                             "     0        0 4242 1\n";
    // Most rows break one thing: a missing inode, an address or port with too few or too many
    // digits, no colon, a letter that is not hex, a one-digit state, a negative inode or one
    // beyond 64 bits. "+100007F" has the right length but starts with a sign, which common number
    // parsers would let through.
    const char* bad[] = {
        "   0: 0100007F:0035 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0\n",
        "   0: 0100007:0035 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1 1\n",
        "   0: 0100007F:035 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1 1\n",
        "   0: 0100007F:00350 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1 1\n",
        "   0: 0100007F0035 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1 1\n",
        "   0: 0100007G:0035 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1 1\n",
        "   0: 0100007F:0035 00000000:0000 A 00000000:00000000 00:00000000 00000000 0 0 1 1\n",
        "   0: 0100007F:0035 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 -1 1\n",
        "   0: 0100007F:0035 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 "
        "99999999999999999999999 1\n",
        "   0: +100007F:0035 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1 1\n",
        "",
        "\n\n",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        expectRows(parseProcNetTable(std::string(line) + good, true, false),
                   {{true, ip(127, 0, 0, 1), 53, 0, 0, 0x0A, 4242}});
    }
    // A table with only its heading is valid and empty.
    EXPECT_TRUE(parseProcNetTable(kTcpHeader, true, false).empty());
    EXPECT_TRUE(parseProcNetTable(kTcpTable, true, true).empty()) << "IPv4 rows read as an IPv6 table";
}

TEST(ProcRoutes, DestinationsAndMasksInHostOrder) {
    if (!littleEndian())
        GTEST_SKIP() << "fixture text is little-endian";
    // The third route line stops before its mask and has to be dropped, while the last one lacks
    // only the newline and still counts. Four lines therefore give three routes.
    const std::string text =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t\n"
        "wlan0\t0000A8C0\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0";
    const std::vector<HostRoute> routes = parseProcRoutes(text);
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[0].destination, 0u);
    EXPECT_EQ(routes[0].mask, 0u);
    EXPECT_EQ(routes[1].destination, ip(192, 0, 2, 0));
    // 00FFFFFF is byte-swapped like the addresses, giving 255.255.255.0.
    EXPECT_EQ(routes[1].mask, ip(255, 255, 255, 0));
    EXPECT_EQ(routes[2].destination, ip(192, 168, 0, 0));
    EXPECT_EQ(routes[2].mask, ip(255, 255, 0, 0));
}

TEST(ProcStatLine, FieldsAreCountedFromTheLastParenthesis) {
    // What follows the parent PID: nine fields to skip, then user time 120 and system time 30,
    // which add up to the expected 150 ticks. Four fields later comes the thread count, 7.
    const std::string rest = " 1 2 3 4 5 6 7 8 9 120 30 0 0 20 0 7 0 448312 3133440 407";
    struct Case {
        std::string text;
        std::optional<ProcStat> expected;
    };
    // A process name may itself hold blanks and parentheses. In "42 (a) b (c) S 9" the name is "a)
    // b (c", so splitting at blanks or at the first closing parenthesis would take the wrong
    // fields.
    const Case cases[] = {
        {"1568 (cat) R 1563" + rest, ProcStat{1568, 1563, 150, 7}},
        {"42 (a) b (c) S 9" + rest, ProcStat{42, 9, 150, 7}},
        {"42 ()) S 9" + rest, ProcStat{42, 9, 150, 7}},
        {"42 (x y) S 9 1 2 3 4 5 6 7 8 9 120 30 0 0 20 0", std::nullopt}, // no thread count
        {"x (cat) R 1563" + rest, std::nullopt},
        {"42 cat R 1563" + rest, std::nullopt},
        {"42 (cat) R -1" + rest, std::nullopt},
        {"42 (cat) R 1563 1 2 3 4 5 6 7 8 9 18446744073709551615 1 0 0 20 0 7",
         std::nullopt}, // time overflows
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ProcStat> stat = parseProcStat(c.text);
        ASSERT_EQ(stat.has_value(), c.expected.has_value());
        // After the assertion above, an absent result means that none was expected either, so
        // there is nothing left to compare.
        if (!stat)
            continue;
        EXPECT_EQ(stat->pid, c.expected->pid);
        EXPECT_EQ(stat->parentPid, c.expected->parentPid);
        EXPECT_EQ(stat->cpuTicks, c.expected->cpuTicks);
        EXPECT_EQ(stat->threadCount, c.expected->threadCount);
    }
}

TEST(ProcUptime, TheFirstFieldIsTheTimeSinceBootIn100ns) {
    struct Case {
        const char* text;
        std::optional<uint64_t> expected;
    };
    // One second is 10,000,000 units. 1844674407370 seconds still fit into 64 bits, but another
    // 0.99 seconds add 9,900,000 units and pass the limit of 18446744073709551615. The fraction
    // therefore has to be part of the overflow check.
    const Case cases[] = {
        {"12345.67 23456.78\n", 123'456'700'000ULL},
        {"0.00 0.00\n", 0},
        {"7 1", 70'000'000},
        {"1.123456789 0", 11'234'567}, // finer than 100 ns: dropped
        {"1844674407370 0", 18'446'744'073'700'000'000ULL},
        {"1844674407370.99 0", std::nullopt}, // beyond 64 bits in 100 ns
        {"1844674407371 0", std::nullopt},
        {"12. 3", std::nullopt},
        {".5 3", std::nullopt},
        {"1.2x 3", std::nullopt},
        {"-1.00 3", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseProcUptime(c.text), c.expected) << c.text;
}

TEST(ProcSocketLink, OnlySocketLinksGiveAnInode) {
    EXPECT_EQ(parseSocketLink("socket:[12345]"), 12345u);
    // The whole text has to match: the prefix, at least one digit, nothing but digits, and the
    // closing bracket.
    for (const char* text : {"socket:[]", "socket:[12a]", "socket:12345", "pipe:[12345]", "/dev/null",
                             "socket:[12345", "anon_inode:[eventfd]", ""})
        EXPECT_EQ(parseSocketLink(text), std::nullopt) << text;
}

// A proc tree written by the test: two processes holding sockets, one with a deleted executable, a
// kernel thread without one, and a folder whose stat names another PID.
class ProcTreeTest : public ::testing::Test {
protected:
    // Skipping in SetUp() also keeps the test body from running, so the tests of this fixture need
    // no check of their own.
    void SetUp() override {
        if (!littleEndian())
            GTEST_SKIP() << "fixture text is little-endian";
        write("net/tcp", kTcpTable);
        // The UDP socket has inode 7001, which an fd link of process 950 claims below.
        write("net/udp", std::string(kTcpHeader) +
                             "  137: 0A01A8C0:0089 00000000:0000 07 00000000:00000000 00:00000000 00000000 "
                             "    0        0 7001 2 0000000000000000 0\n");
        // The IPv6 twin of the port-80 listener, held by the same process, and a dual-stack listener.
        write("net/tcp6",
              std::string(kTcpHeader) +
                  "   0: 00000000000000000000000000000000:0050 00000000000000000000000000000000:0000"
                  " 0A 00000000:00000000 00:00000000 00000000     0        0 5003 1\n"
                  "   1: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000"
                  " 0A 00000000:00000000 00:00000000 00000000     0        0 5004 1\n");
        // 5025.25 seconds is 50,252,500,000 in units of 100 ns, the sample time expected for each
        // process.
        write("uptime", "5025.25 9000.10\n");
        write("net/route", "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                           "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n");
        // User and system ticks are 10 and 20 here, so 30 are expected in total.
        process(4, "4 (init) S 0 1 2 3 4 5 6 7 8 9 10 20 0 0 20 0 1 0 1 1 1\n", "/usr/sbin/init");
        // No exe link is made for this one, and its image path is expected to be empty.
        process(2, "2 (kthreadd) S 0 1 2 3 4 5 6 7 8 9 0 0 0 0 20 0 1 0 1 1 1\n", std::nullopt);
        // The name holds a blank, and the kernel appends " (deleted)" to the link of a removed
        // executable. That suffix must not reach the image path.
        process(900, "900 (web server) S 4 1 2 3 4 5 6 7 8 9 200 100 0 0 20 0 12 0 1 1 1\n",
                "/opt/web/bin/httpd (deleted)");
        process(950, "950 (worker) S 900 1 2 3 4 5 6 7 8 9 0 0 0 0 20 0 1 0 1 1 1\n", "/opt/web/bin/httpd");
        // Folder 77 holds the stat line of process 78. Its contents contradict its name, so it has
        // to be left out.
        process(77, "78 (liar) S 1 1 2 3 4 5 6 7 8 9 0 0 0 0 20 0 1 0 1 1 1\n", "/bin/liar");
        // Inode 5004 of the second IPv6 listener gets no link anywhere, which leaves that socket
        // without an owner.
        fdLink(900, 3, "socket:[5001]");
        fdLink(900, 4, "socket:[5003]");
        fdLink(900, 5, "/dev/null");
        fdLink(950, 3, "socket:[5001]"); // shared with its parent: the lower PID owns it
        fdLink(950, 4, "socket:[5002]");
        fdLink(950, 5, "socket:[7001]");
        // An entry whose name is not a number, as the real proc folder has it, must not be taken
        // for a process.
        fs::create_directories(m_dir.file("proc/self"));
    }

    // Creates the folders it needs and replaces an existing file, so a test can remove a file and
    // write it again.
    void write(const std::string& relative, const std::string& text) {
        const fs::path path = m_dir.file("proc/" + relative);
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    // The fd folder is made even for a process without open files, and fdLink() needs it to exist.
    // Call this first for each PID.
    void process(uint32_t pid, const std::string& stat, std::optional<std::string> exe) {
        write(std::to_string(pid) + "/stat", stat);
        fs::create_directories(m_dir.file("proc/" + std::to_string(pid) + "/fd"));
        if (exe)
            fs::create_symlink(*exe, m_dir.file("proc/" + std::to_string(pid) + "/exe"));
    }

    void fdLink(uint32_t pid, int fd, const std::string& target) {
        // The target of a symbolic link need not exist, so a link can carry a text such as
        // "socket:[5001]" just as the kernel shows it.
        fs::create_symlink(target, m_dir.file("proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)));
    }

    ProcHostServices host() { return ProcHostServices(m_dir.file("proc")); }

    test::ScopedXdg m_xdg;
    test::TempDir m_dir;
};

TEST_F(ProcTreeTest, ProcessesCarryParentsTimesThreadsAndWindowsPaths) {
    // The object is made before the uptime file goes away, so a sample time of 0 shows that uptime
    // is read when the processes are listed and not at construction.
    ProcHostServices withoutUptime = host();
    fs::remove(m_dir.file("proc/uptime"));
    const auto untimed = withoutUptime.processes();
    ASSERT_TRUE(untimed) << "a proc folder without uptime still lists its processes";
    EXPECT_EQ(untimed->front().sampleTime100ns, 0u);
    write("uptime", "5025.25 9000.10\n");

    ProcHostServices services = host();
    const auto list = services.processes();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 4u) << "the folder whose stat names another PID is left out";
    // CPU time is counted in ticks of a length that depends on the system. With 100 ticks a
    // second, 30 ticks become 30 * 10,000,000 / 100 = 3,000,000 units of 100 ns.
    const long tick = ::sysconf(_SC_CLK_TCK);
    struct Expected {
        uint32_t pid, parent, threads;
        uint64_t ticks;
        const char* path;
    };
    // The list is ordered by PID, not by the order in which SetUp() made the folders. Host paths
    // appear below drive Z:.
    const Expected expected[] = {
        {2, 0, 1, 0, ""},
        {4, 0, 1, 30, "Z:\\usr\\sbin\\init"},
        {900, 4, 12, 300, "Z:\\opt\\web\\bin\\httpd"},
        {950, 900, 1, 0, "Z:\\opt\\web\\bin\\httpd"},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].pid);
        EXPECT_EQ((*list)[i].pid, expected[i].pid);
        EXPECT_EQ((*list)[i].parentPid, expected[i].parent);
        EXPECT_EQ((*list)[i].threadCount, expected[i].threads);
        EXPECT_EQ((*list)[i].cpuTime100ns, expected[i].ticks * 10'000'000 / uint64_t(tick));
        EXPECT_EQ((*list)[i].imagePath, expected[i].path);
        EXPECT_EQ((*list)[i].sampleTime100ns, 50'252'500'000u) << "the CPU times come with the uptime";
    }
}

TEST_F(ProcTreeTest, EndpointsGetTheirOwnersAndIpv6TwinsAreListedOnce) {
    ProcHostServices services = host();
    const auto list = services.endpoints();
    ASSERT_TRUE(list);
    struct Expected {
        bool tcp;
        uint16_t port;
        bool listening;
        uint32_t pid;
    };
    const Expected expected[] = {
        {true, 80, true, 900},     // shared by 900 and 950
        {true, 50000, false, 950}, // connection
        {true, 8080, false, 0},    // TIME_WAIT, inode 0: nobody owns it
        {false, 137, false, 950},
        {true, 8080, true, 0}, // dual-stack listener whose socket no readable process holds
    };
    ASSERT_EQ(list->size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*list)[i].tcp, expected[i].tcp);
        EXPECT_EQ((*list)[i].localPort, expected[i].port);
        EXPECT_EQ((*list)[i].listening, expected[i].listening);
        EXPECT_EQ((*list)[i].pid, expected[i].pid);
    }
}

TEST_F(ProcTreeTest, OwnersMapInodesToTheLowestPid) {
    // The /dev/null link adds nothing, and inode 5001, open in both 900 and 950, goes to 900.
    // Inode 5004 is missing from the map because no fd link names it.
    const std::map<uint64_t, uint32_t> owners = host().socketOwners();
    EXPECT_EQ(owners, (std::map<uint64_t, uint32_t>{{5001, 900}, {5002, 950}, {5003, 900}, {7001, 950}}));
}

TEST_F(ProcTreeTest, RoutesComeFromTheRouteTable) {
    ProcHostServices services = host();
    const auto routes = services.routes();
    ASSERT_TRUE(routes);
    // The heading line is not counted as a route.
    ASSERT_EQ(routes->size(), 1u);
    EXPECT_EQ((*routes)[0].destination, ip(192, 0, 2, 0));
}

TEST_F(ProcTreeTest, MissingTablesAreReportedAsUnanswered) {
    // The files are removed step by step from one tree, so each check builds on the removals
    // before it.
    fs::remove(m_dir.file("proc/net/tcp6"));
    ProcHostServices services = host();
    ASSERT_TRUE(services.endpoints()) << "the IPv6 tables are optional";
    fs::remove(m_dir.file("proc/net/udp"));
    // Without the UDP table the whole answer is withheld, even though the TCP rows could be read.
    // A caller can thus tell "unknown" from "no sockets".
    EXPECT_FALSE(services.endpoints());
    fs::remove(m_dir.file("proc/net/route"));
    EXPECT_FALSE(services.routes());
    // With no proc folder at all, the process list is absent too instead of being empty.
    ProcHostServices nowhere(m_dir.file("no-such-proc"));
    EXPECT_FALSE(nowhere.processes());
    EXPECT_FALSE(nowhere.endpoints());
}

} // namespace
} // namespace hv

namespace hv {
namespace {

TEST(ProcHostServicesThreadsTest, StatusNamesTheThreadsProcess) {
    struct Case {
        const char* text;
        std::optional<uint32_t> tgid;
    };
    // Tgid is the process a thread belongs to; in the first text it differs from Pid, the thread
    // itself. A tab or a blank may follow the colon, and the value must be a number to its end, so
    // "12x" gives nothing.
    const Case cases[] = {
        {"Name:\tworker\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t4321\nNgid:\t0\nPid:\t4330\n", 4321},
        {"Tgid: 77\n", 77},
        {"Name:\tx\nPid:\t5\n", std::nullopt},
        {"Tgid:\t\n", std::nullopt},
        {"Tgid:\t12x\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseStatusTgid(c.text), c.tgid) << c.text;
}

TEST(ProcHostServicesThreadsTest, MapsNameTheFileLoadedAtAnAddress) {
    // The path is the sixth field and may be missing, as in the second line, where only a blank
    // follows the inode.
    const char* maps = "55d0c0a00000-55d0c0a28000 r--p 00000000 08:01 131 /usr/bin/my tool\n"
                       "7f1e2c000000-7f1e2c021000 rw-p 00000000 00:00 0 \n"
                       "7f1e2d400000-7f1e2d428000 r--p 00000000 08:01 2050 /usr/lib/libc.so.6\n"
                       "7ffd1b3e0000-7ffd1b401000 rw-p 00000000 00:00 0                          [stack]\n";
    struct Case {
        uint64_t start;
        const char* file;
    };
    // The address has to equal the start of a mapping. 0x7f1e2d400001 lies inside the libc mapping
    // and still gives an empty name.
    const Case cases[] = {
        {0x55d0c0a00000, "/usr/bin/my tool"}, // a path with a blank runs to the end of the line
        {0x7f1e2d400000, "/usr/lib/libc.so.6"},
        {0x7f1e2c000000, ""}, // anonymous memory
        {0x7ffd1b3e0000, ""}, // the stack is no file
        {0x7f1e2d400001, ""}, // not the start of a mapping
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseMappedFile(maps, c.start), c.file) << std::hex << c.start;
}

TEST(ProcHostServicesThreadsTest, ThisProcessOwnsItsThreadsAndItsMainModule) {
    ProcHostServices host;
    // The main thread of a Linux process has the process ID as its thread ID, so the two numbers
    // agree when the test runs there.
    EXPECT_EQ(host.threadOwner(uint32_t(gettid())), uint32_t(getpid()));
    // Thread 0 has no owner and gives no value, whereas the module query for process 0 answers
    // with an empty name.
    EXPECT_EQ(host.threadOwner(0), std::nullopt);
    EXPECT_EQ(host.moduleFileName(0, 0x1000), "");
}

} // namespace
} // namespace hv
