/*
 * Drives a SimHost in-process, with every time passed in as a number of seconds, so time-outs and
 * CPU use are checked without sleeping. Each test builds a host from scenario text, then sends
 * device requests, host requests or injected scenario lines. Effects are read back from the reply,
 * the notification queue, the process model or the JSON dump. Calls on one host share its state,
 * so their order matters: tables, filter mode and permission block must be in place before the
 * event they are to judge. Notifications are taken in the order they were queued.
 */
#include "sim/SimHost.h"

#include "driver/HostProtocol.h"
#include "driver/NotificationRecord.h"
#include "sim/SimFixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace hv::sim {
namespace {

using test::ip;

// A parse error fails the test but does not stop it; the first error is printed, and whatever was
// parsed is still returned.
Scenario scenarioOf(const std::string& text) {
    ScenarioParseResult r = parseScenario(text, "test.scn");
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0]);
    return r.scenario;
}

// The capacity is the room the caller offers for the reply, so a request that expects output must
// name it; the default of 0 suits requests that only set something.
RequestFrame request(uint32_t code, std::vector<uint8_t> input = {}, uint32_t capacity = 0) {
    return {code, capacity, std::move(input)};
}

std::vector<uint8_t> u32(uint32_t v) {
    std::vector<uint8_t> b;
    appendU32(b, v);
    return b;
}

// Takes one record off the queue, so successive calls walk through the reports in order. An empty
// queue records a failure and yields a default record, which lets the test go on instead of
// dereferencing nothing.
NotificationRecord next(SimHost& host) {
    const auto bytes = host.takeNotification();
    EXPECT_TRUE(bytes.has_value());
    return bytes ? *NotificationRecord::decode(*bytes) : NotificationRecord();
}

const char* kMachine = "process 100 4 \"C:\\Windows\\explorer.exe\" cpu=10 threads=20\n"
                       "process 200 100 \"C:\\Apps\\app.exe\" threads=3\n";

// A host in filter mode with a permission block that decides nothing, so every operation is held.
class HeldFixture : public ::testing::Test {
protected:
    // The second argument makes a held operation time out after 30 seconds. The block is shared
    // before the mode turns filtering on, so no operation is judged without it.
    HeldFixture() : host(scenarioOf(kMachine), 30.0) {
        block.setModes(1, 1);
        EXPECT_EQ(host.handleDevice(request(ioctl::SharePermissions, u32(1)), block.fd(), 0)->status,
                  FrameStatus::Ok);
        host.handleDevice(request(ioctl::SetFilterMode, u32(2)), -1, 0);
    }
    // Declared before the host, so the block is built first and destroyed last; its descriptor
    // stays open for as long as the host exists.
    test::BlockWriter block;
    SimHost host;
};

TEST_F(HeldFixture, HeldOperationIsReportedWithTokensAndReleasedByItsVerdict) {
    // inject returns an empty string when the line was accepted.
    ASSERT_EQ(host.inject("op 200 1 100", 1.0), "");
    ASSERT_EQ(host.held().size(), 1u);
    const NotificationRecord r = next(host);
    EXPECT_TRUE(r.isProcessOperation());
    EXPECT_EQ(r.type(), 1);
    EXPECT_EQ(r.pid(), 200u);
    EXPECT_EQ(r.parameter(0), 100u);
    // The record carries one token for allowing and one for denying. They have to differ, since
    // the token alone tells the driver which way the verdict went.
    EXPECT_NE(r.allowAnswer(), r.denyAnswer());
    // A verdict with a token of no held operation changes nothing but is recorded.
    host.handleDevice(request(ioctl::ProcessVerdict,
                              [&] {
                                  auto in = u32(200);
                                  appendU32(in, 0xDEAD);
                                  return in;
                              }()),
                      -1, 2.0);
    EXPECT_EQ(host.held().size(), 1u);
    // An operation verdict is the pid followed by a token copied from the record, both 32 bits
    // wide.
    auto in = u32(200);
    appendU32(in, r.denyAnswer());
    EXPECT_EQ(host.handleDevice(request(ioctl::ProcessVerdict, in), -1, 3.0)->status, FrameStatus::Ok);
    EXPECT_TRUE(host.held().empty());
    const auto dump = host.dump(3.0);
    // Both verdicts are listed, the one with the unmatched token first, which is why the effective
    // one is at index 1.
    ASSERT_EQ(dump["verdicts"].size(), 2u);
    EXPECT_EQ(dump["verdicts"][1],
              (nlohmann::json{{"code", ioctl::ProcessVerdict}, {"pid", 200}, {"answer", r.denyAnswer()}}));
    EXPECT_TRUE(dump["timed_out"].empty());
}

TEST_F(HeldFixture, HeldOperationTimesOutAndIsLetThrough) {
    host.inject("op 200 6 100", 10.0);
    // Held at 10.0 with a limit of 30 seconds, so the host asks to be woken at 40.0. One tick
    // earlier, at 39.9, the operation must still be held.
    EXPECT_EQ(host.nextWake(), 40.0);
    host.advance(39.9);
    EXPECT_EQ(host.held().size(), 1u);
    host.advance(40.0);
    EXPECT_TRUE(host.held().empty());
    const auto dump = host.dump(40.0);
    ASSERT_EQ(dump["timed_out"].size(), 1u);
    EXPECT_EQ(dump["timed_out"][0]["type"], 6);
    // A time-out is logged in its own list and does not count as a verdict.
    EXPECT_TRUE(dump["verdicts"].empty());
}

TEST_F(HeldFixture, UnknownStartIsHeldUntilItsVerdict) {
    host.inject("start 300 100 \"C:\\Apps\\new.exe\"", 1.0);
    const NotificationRecord r = next(host);
    EXPECT_EQ(r.type(), kProcessStartType);
    // A start record names the new process first and its parent second.
    EXPECT_EQ(r.parameter(0), 300u);
    EXPECT_EQ(r.parameter(1), 100u);
    EXPECT_EQ(r.parameter(2), 0u);
    EXPECT_FALSE(host.model().find(300)->running) << "a held start has not run yet";
    // A start verdict is the pid followed by 0 to deny or 1 to allow. Unlike an operation verdict
    // it needs no token from the record, so the next start is answered without reading its
    // notification.
    auto deny = u32(300);
    appendU32(deny, 0);
    host.handleDevice(request(ioctl::ProcessStartVerdict, deny), -1, 2.0);
    EXPECT_TRUE(host.held().empty());
    EXPECT_FALSE(host.model().find(300)->running);

    host.inject("start 301 100 \"C:\\Apps\\other.exe\"", 3.0);
    auto allow = u32(301);
    appendU32(allow, 1);
    host.handleDevice(request(ioctl::ProcessStartVerdict, allow), -1, 4.0);
    EXPECT_TRUE(host.model().find(301)->running);

    host.inject("start 302 100 \"C:\\Apps\\late.exe\"", 5.0);
    // The start was held at 5.0, and 5 + 30 = 35 is the moment it is let through.
    host.advance(35.0);
    EXPECT_TRUE(host.model().find(302)->running) << "a start nobody answers runs after the time-out";
}

TEST_F(HeldFixture, OwnComponentsAreNeverHeld) {
    // The own path differs from the scenario's spelling in the case of its letters, so the test
    // also shows that paths are matched without regard to case.
    host.handleDevice(request(ioctl::SetOwnPaths, test::pathBytes({"c:\\apps\\APP.exe"})), -1, 0);
    host.inject("op 200 1 100", 1.0);
    // The first line is an operation by a process running from an own path, the second a start of
    // a new process from that path. Both must be settled at once, with nothing held or queued,
    // though the block decides nothing.
    host.inject("start 201 4 \"C:\\Apps\\app.exe\"", 1.0);
    EXPECT_TRUE(host.held().empty());
    EXPECT_EQ(host.queuedNotifications(), 0u);
    EXPECT_EQ(host.dump(1.0)["settled"].size(), 2u);
}

TEST(SimHostTimeline, ClockStartsAtTheFirstNotificationRead) {
    // The two timed lines are offsets from the first read, not from the construction of the host.
    SimHost host(scenarioOf(std::string(kMachine) + "at 0 changed \"C:\\a.exe\"\nat 5 exit 200\n"));
    host.advance(100.0);
    EXPECT_EQ(host.queuedNotifications(), 0u) << "nothing plays before the controller reads";
    // This read at 100.0 starts the clock, plays the line marked 0 and is answered with its record
    // in the same call.
    const auto first = host.handleDevice(request(ioctl::ReadNotification, {}, 48), -1, 100.0);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->output.size(), 48u);
    EXPECT_EQ(NotificationRecord::decode(first->output)->type(), 5);
    // handleDevice returns an empty optional when it has no answer yet, which is distinct from a
    // reply with a failed status.
    EXPECT_FALSE(host.handleDevice(request(ioctl::ReadNotification, {}, 48), -1, 101.0))
        << "a read with nothing queued waits";
    // The remaining line is marked 5, so it falls due at 100 + 5 = 105 and not a moment sooner.
    EXPECT_EQ(host.nextWake(), 105.0);
    host.advance(104.9);
    EXPECT_TRUE(host.model().find(200)->running);
    host.advance(105.0);
    EXPECT_FALSE(host.model().find(200)->running);
    EXPECT_TRUE(host.timelineDone());
}

// A program of drive C: is changed before the driver reports the change; a file elsewhere is not.
TEST(SimHostNotifications, AChangedProgramOfDriveCIsChangedOnDisk) {
    // Gives the test its own drive C folder, so the program changed below is a scratch file. It
    // has to be in place before the host looks for the file.
    hv::test::ScopedXdg xdg;
    const std::filesystem::path program = std::filesystem::path(xdg.driveC()) / "Apps/app.exe";
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "MZ";
    const hv::test::TempDir elsewhere;
    const std::string outside = elsewhere.file("other.exe");
    std::ofstream(outside) << "MZ";
    SimHost host(scenarioOf(kMachine));
    // The path is spelled in other letter case than the file on disk, so the host has to find
    // Apps/app.exe regardless of case.
    EXPECT_EQ(host.inject("changed \"C:\\APPS\\App.exe\"", 0), "");
    // Turns the outside path into a Windows one on drive Z:, which the host accepts and reports
    // but must not write to.
    std::string outsideWindows = "Z:" + outside;
    std::replace(outsideWindows.begin(), outsideWindows.end(), '/', '\\');
    EXPECT_EQ(host.inject("changed \"" + outsideWindows + "\"", 0), "");
    // Each file began as the two bytes MZ. The one on drive C must have grown, while the other
    // keeps its size; both changes are still reported as type 5.
    EXPECT_GT(std::filesystem::file_size(program), 2u);
    EXPECT_EQ(std::filesystem::file_size(outside), 2u);
    EXPECT_EQ(next(host).type(), 5);
    EXPECT_EQ(next(host).type(), 5);
}

TEST(SimHostNotifications, NetworkRecordsCarryThePacket) {
    SimHost host(scenarioOf(kMachine));
    // The host starts in mode 0, which reports nothing, so filtering is turned on first. No rule
    // or application table is sent, so the packet belongs to a program the tables don't mention.
    host.handleDevice(request(ioctl::SetFilterMode, u32(2)), -1, 0);
    host.inject("packet 200 tcp out 10.0.0.5:1500 93.184.216.34:8080", 0);
    NotificationRecord r = next(host);
    EXPECT_EQ(r.type(), 1);
    EXPECT_FALSE(r.isInbound());
    EXPECT_EQ(r.protocol(), ipproto::Tcp);
    EXPECT_EQ(r.sourceAddress(), ip(10, 0, 0, 5));
    EXPECT_EQ(r.destinationAddress(), ip(93, 184, 216, 34));
    EXPECT_EQ(r.sourcePort(), 1500);
    EXPECT_EQ(r.destinationPort(), 8080);
    EXPECT_EQ(r.packetPid(), 200u);
    // The packet line names no flags, and the record still carries SYN, so a plain TCP line stands
    // for the opening of a connection.
    EXPECT_EQ(r.bytes()[43] & tcpflag::Syn, tcpflag::Syn);

    host.inject("smtp 200 \"MAIL FROM:<a@b.c>\"", 0);
    r = next(host);
    EXPECT_EQ(r.type(), nettype::Smtp);
    EXPECT_EQ(r.smtpText(), "MAIL FROM:<a@b.c>");
    host.inject("attachment 200", 0);
    EXPECT_EQ(next(host).type(), nettype::Attachment);
    // With mail blocking on, the same kind of SMTP line is reported as blocked mail instead of as
    // plain SMTP text.
    host.handleDevice(request(ioctl::SetBlockMail, u32(1)), -1, 0);
    host.inject("smtp 200 \"RCPT TO:<x@y.z>\"", 0);
    EXPECT_EQ(next(host).type(), nettype::MailBlocked);

    host.handleDevice(request(ioctl::SetFilterMode, u32(0)), -1, 0);
    host.inject("smtp 200 \"DATA\"", 0);
    host.inject("packet 200 udp out 10.0.0.5:1500 8.8.8.8:53", 0);
    EXPECT_EQ(host.queuedNotifications(), 0u) << "mode 0 reports nothing";
}

TEST(SimHostNotifications, ScannerBecomesADriverSiteEntry) {
    SimHost host(scenarioOf(kMachine));
    host.handleDevice(request(ioctl::SetFilterMode, u32(2)), -1, 0);
    // A TCP packet with no flags set marks its sender as a scanner, and the driver adds the entry
    // itself; the test sends no site table.
    host.inject("packet 0 tcp in 7.7.7.7:4000 10.0.0.5:22 null", 0);
    EXPECT_EQ(next(host).type(), nettype::NullScan);
    const auto count = host.handleDevice(request(ioctl::GetSiteCount, {}, 4), -1, 0);
    EXPECT_EQ(readU32(count->output, 0), 1u);
    const auto table = host.handleDevice(request(ioctl::GetSiteTable, {}, 9), -1, 0);
    // One site entry takes nine bytes: four of address, four of mask and one of type.
    ASSERT_EQ(table->output.size(), 9u);
    EXPECT_EQ(decodeSiteEntry(table->output).type, zone::Scanner);
    // Another port and a running process make no difference, because the entry goes by the
    // sender's address.
    host.inject("packet 200 tcp in 7.7.7.7:4000 10.0.0.5:80", 0);
    EXPECT_EQ(host.queuedNotifications(), 0u) << "the scanner's later traffic is dropped without a report";
    // Two packets are counted: the null scan itself and the later one from the same address.
    EXPECT_EQ(host.dump(0)["packets"]["blocked"], 2);
}

TEST(SimHostDevice, QueriesAnswerFromTheModel) {
    SimHost host(scenarioOf(std::string(kMachine) + "endpoint tcp 0.0.0.0:139 200 listen\n"));
    const auto parent = host.handleDevice(request(ioctl::GetParentPid, u32(200), 4), -1, 0);
    EXPECT_EQ(readU32(parent->output, 0), 100u);
    // A pid absent from the model gives a failed status, not a parent of 0.
    EXPECT_EQ(host.handleDevice(request(ioctl::GetParentPid, u32(999), 4), -1, 0)->status,
              FrameStatus::Failed);
    const auto path = host.handleDevice(request(ioctl::GetProcessPath, u32(200), 260), -1, 0);
    ASSERT_EQ(path->output.size(), 260u);
    EXPECT_EQ(readTextField(path->output), "C:\\Apps\\app.exe");
    // The owner query: port 139 in network order, TCP, local address 10.0.0.5.
    const std::vector<uint8_t> owner = {0, 139, 0, 0, 10, 0, 0, 5};
    const auto answer = host.handleDevice(request(ioctl::QueryPortOwner, owner, 540), -1, 0);
    // The 540 bytes hold the owner's pid at 0, its parent's pid at 4, the owner's path at 20 and
    // the parent's path at 280. Each path field is 260 bytes wide, so 20 + 260 + 260 = 540.
    ASSERT_EQ(answer->output.size(), 540u);
    EXPECT_EQ(readU32(answer->output, 0), 200u);
    EXPECT_EQ(readU32(answer->output, 4), 100u);
    EXPECT_EQ(readTextField(std::span(answer->output).subspan(20, 260)), "C:\\Apps\\app.exe");
    EXPECT_EQ(readTextField(std::span(answer->output).subspan(280, 260)), "C:\\Windows\\explorer.exe");
    // Port 140 has no endpoint, so the query fails although the address is the same.
    const std::vector<uint8_t> unknown = {0, 140, 0, 0, 10, 0, 0, 5};
    EXPECT_EQ(host.handleDevice(request(ioctl::QueryPortOwner, unknown, 540), -1, 0)->status,
              FrameStatus::Failed);
    // The refusal must leave the mode as it was, which the next check confirms.
    EXPECT_EQ(host.handleDevice(request(ioctl::SetFilterMode, u32(4)), -1, 0)->status, FrameStatus::Failed);
    EXPECT_EQ(host.driver().mode(), 0u) << "an unknown mode is refused";
}

TEST(SimHostServices, ProcessTableAdvancesWithLoadAndFollowsControl) {
    // The two host lines name the same host in different letter case; the lookup below has to
    // merge them.
    SimHost host(scenarioOf(std::string(kMachine) +
                            "host Example.COM 93.184.216.34\nhost example.com 1.2.3.4\n"
                            "route 10.0.0.0 255.0.0.0\n"));
    // From 10.0 on the process uses half a processor. The first 10 seconds of CPU time come from
    // the scenario line's cpu=10.
    host.inject("load 100 cpu=50 threads=25", 10.0);
    auto table = decodeProcesses(host.handleHost(request(hostcode::Processes, {}, 1 << 20), 20.0).output);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 2u);
    // The time is counted in units of 100 ns: 10 s + 0.5 * 10 s = 15 s, which is 15e7 units.
    EXPECT_EQ((*table)[0].cpuTime100ns, uint64_t(15e7)) << "10 s declared plus 50% of 10 s";
    EXPECT_EQ((*table)[0].threadCount, 25u);
    EXPECT_EQ(host.handleHost(request(hostcode::Suspend, u32(100)), 20.0).status, FrameStatus::Ok);
    EXPECT_EQ(host.handleHost(request(hostcode::Terminate, u32(200)), 20.0).status, FrameStatus::Ok);
    // The process ended with the request before, so a second one fails.
    EXPECT_EQ(host.handleHost(request(hostcode::Terminate, u32(200)), 20.0).status, FrameStatus::Failed);
    table = decodeProcesses(host.handleHost(request(hostcode::Processes, {}, 1 << 20), 30.0).output);
    // Ended processes leave the table, so only pid 100 remains. Its CPU time is still 15 s at
    // 30.0, because it was suspended at 20.0.
    ASSERT_EQ(table->size(), 1u);
    EXPECT_EQ((*table)[0].cpuTime100ns, uint64_t(15e7)) << "a suspended process uses no CPU";

    const std::string name = "EXAMPLE.com";
    const auto addresses = decodeAddresses(
        host.handleHost(request(hostcode::ResolveName, {name.begin(), name.end()}, 1024), 0).output);
    // Both addresses come back, in the order of the scenario lines.
    EXPECT_EQ(*addresses, (std::vector<uint32_t>{ip(93, 184, 216, 34), ip(1, 2, 3, 4)}));
    const auto routes = decodeRoutes(host.handleHost(request(hostcode::Routes, {}, 1024), 0).output);
    ASSERT_EQ(routes->size(), 1u);
    // Two kinds of refusal are kept apart: an unknown code has its own status, while a known code
    // with input of the wrong length, or too little room for the answer, gives BadSize.
    EXPECT_EQ(host.handleHost(request(0x1FFF), 0).status, FrameStatus::UnknownCode);
    EXPECT_EQ(host.handleHost(request(hostcode::Terminate, {1, 2}), 0).status, FrameStatus::BadSize);
    EXPECT_EQ(host.handleHost(request(hostcode::Routes, {1, 2, 3, 4}, 1024), 0).status, FrameStatus::BadSize);
    EXPECT_EQ(host.handleHost(request(hostcode::Processes, {}, 4), 0).status, FrameStatus::BadSize);
}

TEST(SimHostServices, ThreadOwnersAndModuleFilesAreAnsweredWhileTheirProcessRuns) {
    // Thread 3151 is declared for pid 300, which exists only in a timed start line. This shows
    // that a thread may be described before its process runs.
    SimHost host(scenarioOf(std::string(kMachine) + "thread 2260 200\n"
                                                    "module 200 0x10000000 \"C:\\Apps\\hook.dll\"\n"
                                                    "thread 3151 300\n"
                                                    "at 5 start 300 100 \"C:\\Apps\\later.exe\"\n"));
    // All queries use time 0, so the answers depend on what has been injected so far and not on
    // the clock.
    const auto owner = [&](uint32_t tid) {
        return host.handleHost(request(hostcode::ThreadOwner, u32(tid), 4), 0);
    };
    const auto module = [&](uint32_t pid, uint64_t handle) {
        return host.handleHost(request(hostcode::ModuleFile, encodeModuleQuery({pid, handle}), 260), 0);
    };
    ReplyFrame reply = owner(2260);
    ASSERT_EQ(reply.status, FrameStatus::Ok);
    EXPECT_EQ(reply.output, u32(200));
    reply = module(200, 0x10000000);
    ASSERT_EQ(reply.status, FrameStatus::Ok);
    EXPECT_EQ(decodeModulePath(reply.output), "C:\\Apps\\hook.dll");

    EXPECT_EQ(owner(2261).status, FrameStatus::Failed) << "no such thread";
    EXPECT_EQ(owner(3151).status, FrameStatus::Failed) << "its process has not started yet";
    EXPECT_EQ(module(200, 0x10000001).status, FrameStatus::Failed) << "nothing loaded there";
    EXPECT_EQ(module(100, 0x10000000).status, FrameStatus::Failed) << "loaded in another process";
    // A malformed query is told apart from a well-formed one that finds nothing: the first gives
    // BadSize, the second Failed.
    EXPECT_EQ(host.handleHost(request(hostcode::ThreadOwner, {1, 2}, 4), 0).status, FrameStatus::BadSize);
    EXPECT_EQ(host.handleHost(request(hostcode::ModuleFile, u32(200), 260), 0).status, FrameStatus::BadSize);
    EXPECT_EQ(
        host.handleHost(request(hostcode::ModuleFile, encodeModuleQuery({200, 0x10000000}), 4), 0).status,
        FrameStatus::BadSize)
        << "a path longer than the caller's room is refused";

    // Once the process has ended, its thread and module are no longer answered, even though the
    // scenario declared them.
    host.inject("exit 200", 1.0);
    EXPECT_EQ(owner(2260).status, FrameStatus::Failed) << "the process has ended";
    EXPECT_EQ(module(200, 0x10000000).status, FrameStatus::Failed);
    // No notification is ever read here, so the timeline's own start line never plays; the
    // injected line starts the process instead.
    host.inject("start 300 100 \"C:\\Apps\\later.exe\"", 2.0);
    EXPECT_EQ(owner(3151).output, u32(300));
}

// A host whose controller is connected, filtering by tables that allow one program's outbound TCP
// and say nothing of another's, and whose table pushes hold packets for one second.
struct PushedHost {
    static constexpr uint32_t kKnown = 200;
    static constexpr uint32_t kNew = 300;

    // The third constructor argument is the one second for which packets are held. A connected
    // device is announced before the mode is set, because holding in mode 0 depends on a
    // controller being there.
    PushedHost()
        : host(scenarioOf("process 200 4 \"C:\\Apps\\known.exe\"\nprocess 300 4 \"C:\\Apps\\new.exe\"\n"),
               kDefaultHoldTimeout, 1.0) {
        host.onDeviceConnections(1, 0);
        sendTables(0);
        setMode(2, 0);
    }

    void setMode(uint32_t mode, double now) {
        ASSERT_EQ(host.handleDevice(request(ioctl::SetFilterMode, u32(mode)), -1, now)->status,
                  FrameStatus::Ok);
    }
    // A push sends the rule table and then the application table, so packets can arrive between
    // mode 0 and the return to mode 2.
    void sendTables(double now) {
        host.handleDevice(request(ioctl::SetRuleTable, test::ruleBytes({{0, 0x2, 0, 65535, 0, 65535}})), -1,
                          now);
        host.handleDevice(request(ioctl::SetAppTable, test::appBytes("C:\\Apps\\known.exe", {{0, 0}})), -1,
                          now);
    }
    void packet(uint32_t pid, double now) {
        ASSERT_EQ(
            host.inject("packet " + std::to_string(pid) + " tcp out 192.168.0.1:50000 198.51.100.7:443 syn",
                        now),
            "");
    }
    // The packet counters are running totals, except for "holding", which tells how many packets
    // are held at the moment.
    uint64_t packets(const char* what) { return host.dump(0)["packets"][what].get<uint64_t>(); }
    // The types of the notifications queued, in order.
    std::vector<int> reported() {
        std::vector<int> types;
        while (const auto bytes = host.takeNotification())
            types.push_back(NotificationRecord::decode(*bytes)->type());
        return types;
    }

    SimHost host;
};

TEST(SimHostPackets, AFloodDuringPushesIsJudgedByTheTablesAndNothingPassesUnfiltered) {
    PushedHost h;
    constexpr int kPushes = 300;
    double now = 1;
    // Each round mimics one push: mode 0, new tables, then mode 2. The steps of 0.01 s keep a
    // round far below the one-second hold, so no packet gets out by time-out.
    for (int i = 0; i < kPushes; ++i, now += 0.01) {
        h.setMode(0, now);
        h.packet(PushedHost::kNew, now);
        h.packet(PushedHost::kKnown, now);
        h.sendTables(now);
        h.packet(PushedHost::kNew, now);
        // Each finished round let one packet of the known program pass, so round i starts with i
        // passed. A higher number here would mean a packet escaped during mode 0.
        EXPECT_EQ(h.packets("passed"), uint64_t(i)) << "a packet passed while the tables were being replaced";
        h.setMode(2, now);
        h.packet(PushedHost::kNew, now);
    }
    EXPECT_EQ(h.packets("passed"), uint64_t(kPushes)) << "only the allowed program's packets pass";
    // Per round, two packets of the new program and one of the known are held. Mode 2 then blocks
    // the two and passes the one, and the last packet is blocked on arrival: 3 held, 3 blocked, 1
    // passed.
    EXPECT_EQ(h.packets("blocked"), uint64_t(3 * kPushes));
    EXPECT_EQ(h.packets("held"), uint64_t(3 * kPushes));
    EXPECT_EQ(h.reported(), std::vector<int>(3 * kPushes, filterdriver::nettype::Unknown));
}

TEST(SimHostPackets, AHoldEndsWithTheModeItsTimeOrItsController) {
    const struct {
        const char* what;
        std::function<void(PushedHost&)> end; // after mode 0 at 5.0 and a packet at 5.5
        uint64_t passed;
        uint64_t timeouts;
    } cases[] = {
        {"the mode returns", [](PushedHost& f) { f.setMode(2, 5.6); }, 0, 0},
        {"a mode 0 that stays (allow all) lets the packet pass after a second",
         [](PushedHost& f) {
             // The second runs from the change to mode 0 at 5.0, not from the packet at 5.5, so
             // the hold ends at 6.0 and not at 6.5.
             f.host.advance(5.9);
             EXPECT_EQ(f.packets("holding"), 1u);
             EXPECT_EQ(f.host.nextWake(), 6.0);
             f.host.advance(6.0);
         },
         1, 1},
        {"the controller leaves in the middle of its push",
         [](PushedHost& f) { f.host.onDeviceConnections(0, 5.6); }, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PushedHost f;
        f.setMode(0, 5.0);
        f.packet(PushedHost::kNew, 5.5);
        EXPECT_EQ(f.packets("holding"), 1u);
        c.end(f);
        EXPECT_EQ(f.packets("holding"), 0u);
        EXPECT_EQ(f.packets("passed"), c.passed);
        // There is just one packet, so it is either passed or blocked.
        EXPECT_EQ(f.packets("blocked"), 1 - c.passed);
        EXPECT_EQ(f.packets("hold_timeouts"), c.timeouts);
        // Once the hold is over, no wake-up may be left pending.
        EXPECT_FALSE(f.host.nextWake());
    }
}

TEST(SimHostPackets, WithoutAControllerModeZeroPassesAtOnce) {
    SimHost host(scenarioOf(kMachine));
    host.handleDevice(request(ioctl::SetFilterMode, u32(2)), -1, 0);
    // onDeviceConnections was not called, so mode 0 is taken as allow all and not as the start of
    // a push. The packet passes at once and is never counted as held.
    host.handleDevice(request(ioctl::SetFilterMode, u32(0)), -1, 1);
    host.inject("packet 200 tcp out 192.168.0.1:50000 198.51.100.7:443 syn", 1.5);
    EXPECT_EQ(host.dump(1.5)["packets"]["passed"], 1);
    EXPECT_EQ(host.dump(1.5)["packets"]["held"], 0);
}

TEST(SimHostDump, HoldsTheTablesAsSentAndThePermissionBlock) {
    SimHost host(scenarioOf(kMachine));
    // A single ten-byte rule whose last byte is 0xAB, so the dump shows whether the bytes are kept
    // to the end and written in lower-case hex.
    host.handleDevice(request(ioctl::SetRuleTable, {1, 2, 0, 4, 0, 0, 0, 0, 0, 0xAB}), -1, 0);
    host.handleDevice(request(ioctl::SetAppTable, test::appBytes("C:\\X.exe", {})), -1, 0);
    host.handleDevice(request(ioctl::SetSiteTable, test::siteBytes({{ip(1, 2, 3, 4), 0xFFFFFFFF, 2}})), -1,
                      0);
    host.handleDevice(request(ioctl::SetParents, test::pathBytes({"C:\\Windows\\explorer.exe",
                                                                  "\\systemroot\\system32\\smss.exe"})),
                      -1, 0);
    host.handleDevice(request(ioctl::SetOwnPaths, test::pathBytes({"C:\\hv\\halvane.exe"})), -1, 0);
    host.handleDevice(request(ioctl::SetBlockAllExcept, u32(1)), -1, 0);
    host.handleDevice(request(ioctl::SetFilterMode, u32(3)), -1, 0);
    nlohmann::json d = host.dump(0);
    EXPECT_EQ(d["mode"], 3);
    EXPECT_EQ(d["block_mail"], false);
    EXPECT_EQ(d["block_all_except"], true);
    EXPECT_EQ(d["rule_table"], "010200040000000000ab");
    // The tables are dumped as hex, two digits to a byte; the path's first four bytes, C:\X,
    // become 433a5c58.
    EXPECT_EQ(d["app_table"].get<std::string>().size(), 2 * kAppEntrySize);
    EXPECT_EQ(d["app_table"].get<std::string>().substr(0, 8), "433a5c58");
    EXPECT_EQ(d["site_table"], "01020304ffffffff02");
    EXPECT_EQ(d["parents"],
              (nlohmann::json{"C:\\Windows\\explorer.exe", "\\systemroot\\system32\\smss.exe"}));
    EXPECT_EQ(d["own_paths"], (nlohmann::json{"C:\\hv\\halvane.exe"}));
    EXPECT_TRUE(d["permission_block"].is_null());
    // Index 1 is the second process line of the scenario. It gives no cpu, so its time is 0.0.
    EXPECT_EQ(d["processes"][1], (nlohmann::json{{"pid", 200},
                                                 {"parent", 100},
                                                 {"path", "C:\\Apps\\app.exe"},
                                                 {"running", true},
                                                 {"cpu_seconds", 0.0},
                                                 {"threads", 3}}));
    EXPECT_EQ(d["timeline_done"], true);
    EXPECT_EQ(d["queued_notifications"], 0);
    EXPECT_TRUE(d["held"].is_array());
    EXPECT_TRUE(d["verdicts"].is_array());

    test::BlockWriter block;
    block.setModes(2, 1);
    auto values = test::allValues(0xFF);
    // One value differs from the rest so that their order can be seen: the dump must read 01
    // followed by 19 bytes of ff, which are 38 digits.
    values[0] = 1;
    block.addMonitor("c:\\apps\\app.exe", values);
    block.addExec("c:\\apps\\app.exe", 3);
    host.handleDevice(request(ioctl::SharePermissions, u32(1)), block.fd(), 0);
    d = host.dump(0);
    EXPECT_EQ(d["permission_block"]["pi_mode"], 2);
    EXPECT_EQ(d["permission_block"]["detect_unknown"], 1);
    EXPECT_EQ(d["permission_block"]["process_monitor"][0]["path"], "c:\\apps\\app.exe");
    EXPECT_EQ(d["permission_block"]["process_monitor"][0]["values"], "01" + std::string(38, 'f'));
    EXPECT_EQ(d["permission_block"]["perm2exec"][0],
              (nlohmann::json{{"path", "c:\\apps\\app.exe"}, {"flag", 3}}));
    host.handleDevice(request(ioctl::SharePermissions, u32(0)), -1, 0);
    EXPECT_TRUE(host.dump(0)["permission_block"].is_null()) << "input 0 withdraws the block";
}

TEST(SimHostDevice, PermissionBlockOfTheWrongSizeOrWithoutDescriptorIsRefused) {
    SimHost host(scenarioOf(kMachine));
    // The descriptor is valid and sealed, but its 1000 bytes are not the size of a permission
    // block.
    test::BlockWriter small(1000);
    EXPECT_EQ(host.handleDevice(request(ioctl::SharePermissions, u32(1)), small.fd(), 0)->status,
              FrameStatus::Failed);
    EXPECT_EQ(host.handleDevice(request(ioctl::SharePermissions, u32(1)), -1, 0)->status,
              FrameStatus::Failed);
    // Neither refused request may leave a block behind.
    EXPECT_EQ(host.driver().permissions(), nullptr);
}

} // namespace
} // namespace hv::sim
