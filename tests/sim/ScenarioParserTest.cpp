/*
 * Feeds scenario text to parseScenario and single events to parseEvent, then compares the
 * structures and error messages that come back. Scenario errors are strings that begin with the
 * name passed as the second argument and a line number, so the tests can check the position as
 * well as the cause. A parameterised table holds bad single statements, while rules that span
 * lines, such as duplicates and owners, have tests of their own. The last tests hand a parsed
 * scenario to createDriveFiles, which writes its file statements below a temporary folder.
 */
#include "sim/DriveFiles.h"
#include "sim/Scenario.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace hv::sim {
namespace {

// Packs an address with its first part in the highest byte, the form the parsed addresses are
// compared in: ip(10, 0, 0, 5) is 0x0A000005. The casts come before the shifts because a uint8_t
// is promoted to int, and 255 << 24 does not fit in a 32-bit int.
constexpr uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}

// The event a text parses to, by value; a default one (and a test failure) when it does not parse.
template <class T> T eventAs(const std::string& text) {
    const EventParseResult r = parseEvent(text);
    // The optional is tested before it is dereferenced, and the alternative before std::get, which
    // would throw on a mismatch. ADD_FAILURE does not end the test, so the caller goes on with the
    // default T and its own expectations may fail too.
    if (!r.event || !std::holds_alternative<T>(*r.event)) {
        ADD_FAILURE() << text << ": " << r.error;
        return T{};
    }
    return std::get<T>(*r.event);
}

TEST(ScenarioParser, MachineStatements) {
    // The comment line, the blank line and the comment after the route must add neither a
    // statement nor an error. The two endpoints differ in shape: the listening one has its PID
    // straight after the local address, the other has a remote address in between.
    const auto r = parseScenario("# the machine\n"
                                 "process 100 4 \"C:\\Windows\\explorer.exe\" threads=12 cpu=2.5\n"
                                 "\n"
                                 "route 10.0.0.0 255.0.0.0   # local net\n"
                                 "endpoint tcp 10.0.0.5:139 4 listen\n"
                                 "endpoint udp 0.0.0.0:53 10.0.0.1:53 100\n"
                                 "host Example.com 93.184.216.34\n"
                                 "file \"C:\\Program Files\\A \\\"B\\\"\\a.exe\" copy=\"/tmp/x y\"\n",
                                 "m.scn");
    // The streamed message is evaluated only when the assertion fails, so errors[0] is not read
    // from an empty list. The size checks below are ASSERTs for a similar reason: they end the
    // test before a missing element is indexed.
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    const Scenario& s = r.scenario;
    ASSERT_EQ(s.processes.size(), 1u);
    EXPECT_EQ(s.processes[0].pid, 100u);
    EXPECT_EQ(s.processes[0].parent, 4u);
    EXPECT_EQ(s.processes[0].path, "C:\\Windows\\explorer.exe");
    EXPECT_DOUBLE_EQ(s.processes[0].cpuSeconds, 2.5);
    EXPECT_EQ(s.processes[0].threads, 12u);
    ASSERT_EQ(s.routes.size(), 1u);
    EXPECT_EQ(s.routes[0].destination, ip(10, 0, 0, 0));
    EXPECT_EQ(s.routes[0].mask, ip(255, 0, 0, 0));
    ASSERT_EQ(s.endpoints.size(), 2u);
    EXPECT_TRUE(s.endpoints[0].listening);
    EXPECT_EQ(s.endpoints[0].localPort, 139);
    EXPECT_FALSE(s.endpoints[1].tcp);
    EXPECT_EQ(s.endpoints[1].remoteAddress, ip(10, 0, 0, 1));
    EXPECT_EQ(s.endpoints[1].pid, 100u);
    ASSERT_EQ(s.hosts.size(), 1u);
    EXPECT_EQ(s.hosts[0].address, ip(93, 184, 216, 34));
    ASSERT_EQ(s.files.size(), 1u);
    // A backslash before a quote yields the quote, while those before P, A and a stay as
    // separators. With the C++ escapes removed, the parser is given "C:\Program Files\A
    // \"B\"\a.exe".
    EXPECT_EQ(s.files[0].windowsPath, "C:\\Program Files\\A \"B\"\\a.exe");
    // The drive prefix is dropped and the rest split at backslashes, with case and spaces kept.
    EXPECT_EQ(s.files[0].components, (std::vector<std::string>{"Program Files", "A \"B\"", "a.exe"}));
    EXPECT_EQ(s.files[0].copyFrom, "/tmp/x y");
}

TEST(ScenarioParser, AByteOrderMarkBeforeTheFirstStatementIsSkipped) {
    // A \x escape takes in all hex digits that follow it, so the letter after \xBF matters: p and
    // r end the escape, but a statement starting with e or f, such as endpoint or file, would need
    // its literal split there.
    const auto r = parseScenario("\xEF\xBB\xBFprocess 100 4 \"C:\\a.exe\"\n", "bom.scn");
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    ASSERT_EQ(r.scenario.processes.size(), 1u);
    EXPECT_EQ(r.scenario.processes[0].path, "C:\\a.exe");
    // Anywhere else the bytes are words like any other.
    EXPECT_EQ(parseScenario("route 10.0.0.0 255.0.0.0\n\xEF\xBB\xBFroute 10.0.0.0 255.0.0.0\n", "b.scn")
                  .errors.size(),
              1u);
}

TEST(ScenarioParser, ThreadsAndModulesBelongToDeclaredOrStartedProcesses) {
    const auto r = parseScenario("thread 2260 2200\n"
                                 "process 2200 4 \"C:\\Apps\\browser.exe\"\n"
                                 "module 3150 0x10000000 \"C:\\Apps\\hook.dll\"\n"
                                 "module 2200 4096 \"C:\\Apps\\hook.dll\"\n"
                                 "at 9 start 3150 2200 \"C:\\Apps\\helper.exe\"\n"
                                 "thread 3151 3150\n",
                                 "tm.scn");
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    const Scenario& s = r.scenario;
    ASSERT_EQ(s.threads.size(), 2u);
    EXPECT_EQ(s.threads[0].tid, 2260u);
    EXPECT_EQ(s.threads[0].pid, 2200u);
    EXPECT_EQ(s.threads[1].pid, 3150u) << "a process the timeline starts has threads too";
    ASSERT_EQ(s.modules.size(), 2u);
    EXPECT_EQ(s.modules[0].pid, 3150u);
    // Module addresses may be hexadecimal with 0x, as here, or decimal, as the 4096 below.
    EXPECT_EQ(s.modules[0].address, 0x10000000u);
    EXPECT_EQ(s.modules[0].path, "C:\\Apps\\hook.dll");
    EXPECT_EQ(s.modules[1].address, 4096u);
}

TEST(ScenarioParser, ThreadsAndModulesOfUnknownProcessesOrDeclaredTwiceAreErrors) {
    const auto r = parseScenario("process 10 4 \"C:\\a.exe\"\n"
                                 "thread 11 10\n"
                                 "thread 11 10\n"
                                 "thread 12 99\n"
                                 "module 10 0x400000 \"C:\\a.exe\"\n"
                                 "module 10 0x400000 \"C:\\b.dll\"\n"
                                 "module 98 0x400000 \"C:\\c.dll\"\n",
                                 "o.scn");
    EXPECT_EQ(r.errors, (std::vector<std::string>{
                            "o.scn:3: thread 11 is declared twice",
                            "o.scn:6: process 10 already has a module at that address",
                            "o.scn:4: thread 12 belongs to process 99, which the scenario does not declare",
                            "o.scn:7: module \"C:\\c.dll\" belongs to process 98, which the scenario does "
                            "not declare"}));
}

TEST(ScenarioParser, TimelineIsSortedStablyByTime) {
    const auto r = parseScenario("at 2 exit 5\nat 0.5 attachment 7\nat 2 changed \"C:\\a.exe\"\n", "t.scn");
    ASSERT_TRUE(r.errors.empty());
    ASSERT_EQ(r.scenario.timeline.size(), 3u);
    EXPECT_DOUBLE_EQ(r.scenario.timeline[0].at, 0.5);
    EXPECT_EQ(r.scenario.timeline[0].line, 2);
    EXPECT_EQ(r.scenario.timeline[1].line, 1);
    EXPECT_EQ(r.scenario.timeline[2].line, 3);
}

TEST(ScenarioParser, Events) {
    {
        // The event text starts at its keyword, without the "at TIME" that a scenario line puts in
        // front. The result is kept in e because p below is a reference into it.
        const auto e = parseEvent("packet 200 tcp out 10.0.0.5:1500 1.2.3.4:80");
        ASSERT_TRUE(e.event) << e.error;
        const auto& p = std::get<PacketEvent>(*e.event);
        EXPECT_EQ(p.pid, 200u);
        EXPECT_EQ(p.protocol, ipproto::Tcp);
        EXPECT_FALSE(p.inbound);
        EXPECT_EQ(p.srcAddr, ip(10, 0, 0, 5));
        EXPECT_EQ(p.srcPort, 1500);
        EXPECT_EQ(p.dstPort, 80);
        EXPECT_EQ(p.tcpFlags, tcpflag::Syn) << "a TCP packet without flags is a connection attempt";
    }
    {
        // The protocol name is accepted in capitals, and PID 0 is a valid value here, unlike
        // thread ID 0 in the table of bad lines.
        const auto p = eventAs<PacketEvent>("packet 0 TCP in 6.6.6.6:4000 10.0.0.5:22 xmas");
        EXPECT_TRUE(p.inbound);
        EXPECT_EQ(p.tcpFlags, tcpflag::Xmas);
    }
    {
        const auto p = eventAs<PacketEvent>("packet 9 icmp in 1.1.1.1 2.2.2.2 icmp=8");
        EXPECT_EQ(p.protocol, ipproto::Icmp);
        EXPECT_EQ(p.icmpType, 8);
    }
    EXPECT_EQ(eventAs<PacketEvent>("packet 9 47 out 1.1.1.1 2.2.2.2").protocol, 47);
    EXPECT_EQ(eventAs<SmtpEvent>("smtp 5 \"RCPT TO:<a@b.c>\"").line, "RCPT TO:<a@b.c>");
    EXPECT_EQ(eventAs<AttachmentEvent>("attachment 5").pid, 5u);
    {
        // The first number is the PID and the second the type; the rest are parameters, in decimal
        // or hexadecimal. Five are given and five come back, so the list is not padded to the
        // limit of six.
        const auto op = eventAs<OpEvent>("op 300 13 0xFFFF 16 0 0 200");
        EXPECT_EQ(op.type, 13);
        EXPECT_EQ(op.params, (std::vector<uint32_t>{0xFFFF, 16, 0, 0, 200}));
    }
    {
        const auto s = eventAs<StartEvent>("start 301 100 \"C:\\new.exe\"");
        EXPECT_EQ(s.parent, 100u);
        EXPECT_EQ(s.path, "C:\\new.exe");
    }
    EXPECT_EQ(eventAs<ExitEvent>("exit 301").pid, 301u);
    {
        const auto l = eventAs<LoadEvent>("load 100 threads=40 cpu=75.5");
        EXPECT_DOUBLE_EQ(l.cpuPercent, 75.5);
        EXPECT_EQ(l.threads, 40u);
    }
    EXPECT_EQ(eventAs<ChangedEvent>("changed \"C:\\a.exe\"").path, "C:\\a.exe");
}

struct BadLine {
    const char* text;
    const char* reason; // a part of the expected message
};

// Test names show the expected reason rather than the raw bytes of the case.
void PrintTo(const BadLine& bad, std::ostream* os) {
    *os << bad.reason;
}

class ScenarioParserErrors : public ::testing::TestWithParam<BadLine> {};

// Each bad statement is placed on line 3, after a good one and a comment, so the reported line
// number is checked as well as the reason.
TEST_P(ScenarioParserErrors, ReportsFileLineAndReason) {
    const BadLine& bad = GetParam();
    const auto r =
        parseScenario(std::string("route 10.0.0.0 255.0.0.0\n# comment\n") + bad.text + "\n", "bad.scn");
    // One error exactly: a refused statement must not cause a second one. For example, "thread 5 1
    // 2" names process 1, which this text never declares, yet only the stray 2 is reported.
    ASSERT_EQ(r.errors.size(), 1u) << bad.text;
    EXPECT_EQ(r.errors[0].rfind("bad.scn:3: ", 0), 0u) << r.errors[0];
    EXPECT_NE(r.errors[0].find(bad.reason), std::string::npos) << r.errors[0];
}

// Several cases sit just past a limit: 256 for a protocol or an op type, 0x100000000 for a 32-bit
// address, and seven parameters after "op 1 1". The file paths with ".." and with an empty
// component are refused at parsing, before createDriveFiles could use them. When adding a case,
// choose a reason that no other message would contain.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ScenarioParserErrors,
    ::testing::Values(
        BadLine{"frobnicate 1", "unknown statement"}, BadLine{"process 1 0 \"C:\\a", "unterminated"},
        BadLine{"process x 0 \"C:\\a.exe\"", "bad PID"}, BadLine{"process 1 0", "missing image path"},
        BadLine{"process 1 0 C:\\a.exe", "double quotes"},
        BadLine{"process 1 0 \"C:\\a.exe\" cpu=-1", "bad CPU seconds"},
        BadLine{"process 1 0 \"C:\\a.exe\" threads=many", "bad thread count"},
        BadLine{"process 1 0 \"C:\\a.exe\" extra", "unexpected 'extra'"},
        BadLine{"process 99999999999 0 \"C:\\a.exe\"", "bad PID"},
        BadLine{"route 10.0.0.256 255.0.0.0", "bad route destination"},
        BadLine{"route 10.0.0 255.0.0.0", "bad route destination"},
        BadLine{"route 10.0.0.0", "missing route mask"}, BadLine{"endpoint sctp 1.2.3.4:5 1", "tcp or udp"},
        BadLine{"endpoint tcp 1.2.3.4 1", "needs a port"},
        BadLine{"endpoint tcp 1.2.3.4:70000 1", "bad local address"},
        BadLine{"host example.com", "missing host address"},
        BadLine{"file \"D:\\a.exe\"", "not a file of drive C:"},
        BadLine{"file \"C:\\a\\..\\..\\etc\\passwd\"", "not a file of drive C:"},
        BadLine{"file \"C:\\a\\\\b\"", "not a file of drive C:"},
        BadLine{"file \"C:\\a.exe\" copy=", "needs a host path"}, BadLine{"at x exit 1", "bad time"},
        BadLine{"at -1 exit 1", "bad time"}, BadLine{"at 1 process 1 0 \"C:\\a.exe\"", "unknown event"},
        BadLine{"at 1", "missing event"},
        BadLine{"at 1 packet 1 tcp sideways 1.1.1.1:1 2.2.2.2:2", "in or out"},
        BadLine{"at 1 packet 1 tcpx out 1.1.1.1:1 2.2.2.2:2", "bad protocol"},
        BadLine{"at 1 packet 1 256 out 1.1.1.1 2.2.2.2", "bad protocol"},
        BadLine{"at 1 packet 1 icmp out 1.1.1.1:5 2.2.2.2", "only for tcp and udp"},
        BadLine{"at 1 packet 1 udp out 1.1.1.1:5 2.2.2.2:6 syn", "only for tcp"},
        BadLine{"at 1 packet 1 tcp out 1.1.1.1:5 2.2.2.2:6 psh", "unknown packet flag"},
        BadLine{"at 1 packet 1 tcp out 1.1.1.1:5 2.2.2.2:6 icmp=3", "only for icmp"},
        BadLine{"at 1 packet 1 icmp out 1.1.1.1 2.2.2.2 icmp=300", "bad ICMP type"},
        BadLine{"at 1 packet 1 tcp out 1.1.1.1:5", "missing destination address"},
        BadLine{"at 1 smtp 1 \"MAIL FROM:<a-very-long-sender-address@example.com>\"", "too long"},
        BadLine{"at 1 smtp 1 \"\"", "is empty"}, BadLine{"at 1 op 1 256", "above 255"},
        BadLine{"at 1 op 1 1 1 2 3 4 5 6 7", "more than six"}, BadLine{"at 1 op 1 1 0xZZ", "bad parameter"},
        BadLine{"at 1 load 1", "missing cpu=PERCENT"}, BadLine{"at 1 load 1 cpu=101", "bad CPU percentage"},
        BadLine{"at 1 start 5 1", "missing image path"}, BadLine{"at 1 exit", "missing PID"},
        BadLine{"at 1 attachment 1 2", "unexpected '2'"}, BadLine{"thread 0 1", "thread ID is never 0"},
        BadLine{"thread 5", "missing PID"}, BadLine{"thread x 1", "bad thread ID"},
        BadLine{"thread 5 1 2", "unexpected '2'"},
        BadLine{"module 1 0 \"C:\\a.dll\"", "module address is never 0"},
        BadLine{"module 1 0x1000", "missing module path"},
        BadLine{"module 1 0x1000 C:\\a.dll", "double quotes"},
        BadLine{"module 1 0x100000000 \"C:\\a.dll\"", "bad module address"}));

TEST(ScenarioParser, ReportsEveryBadLineAndKeepsCounting) {
    const auto r = parseScenario("bogus\nroute 1.2.3.4 255.255.255.255\r\nat 1 exit\nat 2 exit 4\n", "f.scn");
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0].rfind("f.scn:1: ", 0), 0u);
    EXPECT_EQ(r.errors[1].rfind("f.scn:3: ", 0), 0u);
}

TEST(ScenarioParser, DuplicateProcessIsAnError) {
    const auto r = parseScenario("process 7 0 \"C:\\a.exe\"\nprocess 7 0 \"C:\\b.exe\"\n", "d.scn");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], "d.scn:2: process 7 is declared twice");
}

TEST(ScenarioParser, PathsLongerThanTheDriverFieldAreRefused) {
    // The length is 3 + 257 = 260 characters, which is refused; the first 259 of them are
    // accepted, so the two checks pin the limit from both sides.
    const std::string longPath = "C:\\" + std::string(257, 'a');
    EXPECT_FALSE(parseEvent("start 1 0 \"" + longPath + "\"").event);
    EXPECT_TRUE(parseEvent("start 1 0 \"" + longPath.substr(0, 259) + "\"").event);
}

TEST(DriveFiles, CreatesFilesWithTheirCaseAndCopiesContent) {
    test::TempDir dir;
    { std::ofstream(dir.file("fixture.bin")) << "MZ-content"; }
    const auto r = parseScenario("file \"C:\\Program Files\\App\\App.EXE\" copy=\"" +
                                     dir.file("fixture.bin") + "\"\nfile \"C:\\Windows\\empty.dll\"\n",
                                 "f.scn");
    ASSERT_TRUE(r.errors.empty());
    // The folder "c" stands for drive C: and is not made by the test, so createDriveFiles has to
    // create it along with the folders below it. An empty result means no errors.
    EXPECT_TRUE(createDriveFiles(r.scenario, dir.file("c"), "f.scn").empty());
    std::ifstream in(dir.file("c/Program Files/App/App.EXE"));
    std::string content;
    // One getline reads the whole copy, since the fixture holds no newline.
    std::getline(in, content);
    EXPECT_EQ(content, "MZ-content");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("c/Windows/empty.dll")));
}

TEST(DriveFiles, AMissingCopySourceIsReportedWithItsLine) {
    test::TempDir dir;
    const auto r = parseScenario("\nfile \"C:\\a.exe\" copy=\"" + dir.file("absent") + "\"\n", "f.scn");
    ASSERT_TRUE(r.errors.empty());
    const auto errors = createDriveFiles(r.scenario, dir.file("c"), "f.scn");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("f.scn:2: cannot copy", 0), 0u) << errors[0];
}

} // namespace
} // namespace hv::sim
