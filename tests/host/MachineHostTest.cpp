/*
 * Drives a MachineHost inside the test process with hand-built packets and driver requests, then
 * checks what comes out: verdicts in verdicts.decided, records from takeNotification, counters in
 * dump and lines in logged. Time is an argument of each call, so the tests of held packets state
 * exact moments and need no sleeping. A test usually sets the mode, hands in a packet and reads
 * the results in that order, because the mode in force decides both the verdict and the record.
 * The owner tests use real loopback sockets of this process, since the host has to find those by
 * itself.
 */
#include "host/MachineHost.h"

#include "MachineHostFixture.h"
#include "driver/HostProtocol.h"
#include "driver/NotificationRecord.h"
#include "filterdriver/Decisions.h"
#include "platform/ByteOrder.h"
#include "platform/DriveMap.h"
#include "platform/EventLog.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace hv::host {
namespace {

using test::Endpoint;
using test::RecordingVerdicts;
using test::tcpPacket;

// Addresses no socket of this machine has: the packets of these tests have no owner.
const Endpoint kNobody{0x0A000001, 40000};
const Endpoint kWeb{0xC6336407, 443};

// Each test gets a fresh host with one controller connected and no mode set yet.
class MachineHostTest : public test::MachineHostFixture {};

TEST_F(MachineHostTest, ModeZeroPassesEverythingUnreported) {
    packet(1, tcpPacket(kNobody, kWeb));
    ASSERT_EQ(verdicts.decided.size(), 1u);
    EXPECT_TRUE(verdicts.decided[0].second);
    EXPECT_FALSE(host.takeNotification());
}

// Mode 2 rejects a packet without an owner and also queues a record of type Unknown.
TEST_F(MachineHostTest, FilterModeBlocksAnUnknownPacketAndReportsItAsTheSimulatorDoes) {
    setMode(2);
    packet(7, tcpPacket(kNobody, kWeb));
    ASSERT_EQ(verdicts.decided.size(), 1u);
    EXPECT_EQ(verdicts.decided[0], std::make_pair(7u, false));
    const auto bytes = host.takeNotification();
    ASSERT_TRUE(bytes);
    // Just the endpoints are set here; the other fields keep their defaults, and these must agree
    // with what the host reports for an outgoing SYN without an owner.
    filterdriver::PacketEvent expected;
    expected.srcAddr = kNobody.address, expected.srcPort = kNobody.port;
    expected.dstAddr = kWeb.address, expected.dstPort = kWeb.port;
    filterdriver::NotificationBytes wanted =
        filterdriver::packetNotification(expected, filterdriver::nettype::Unknown);
    // The time stamps differ; everything after them is the simulator's record byte for byte.
    EXPECT_TRUE(std::equal(bytes->begin() + 8, bytes->end(), wanted.begin() + 8));
}

// Mode 1 gives the same verdict as mode 2 for this packet, so the record's type, Blocked instead
// of Unknown, is what tells the two apart.
TEST_F(MachineHostTest, BlockAllBlocksEveryPacket) {
    setMode(1);
    packet(1, tcpPacket(kNobody, kWeb));
    ASSERT_EQ(verdicts.decided.size(), 1u);
    EXPECT_FALSE(verdicts.decided[0].second);
    const auto record = host.takeNotification();
    ASSERT_TRUE(record);
    EXPECT_EQ(NotificationRecord::decode(*record)->type(), filterdriver::nettype::Blocked);
}

// An arriving IPv6 packet with TCP behind a 16-segment routing header, cut where a 256-byte copy
// ends: its ports and flags are out of reach.
std::vector<uint8_t> routedPacketCutShort() {
    // A 40-byte IPv6 header: version 6, next header 43 (routing), and ::1 as both source (last
    // byte at 23) and destination (last byte at 39).
    std::vector<uint8_t> b(40, 0);
    b[0] = 0x60;
    b[6] = 43;
    b[23] = 1;
    b[39] = 1;
    // The routing header takes 8 + 16 * 16 = 264 bytes and names TCP (6) as its successor, so TCP
    // would start at byte 40 + 264 = 304. The cut at 256 falls inside the routing header, 48 bytes
    // before that.
    const std::vector<uint8_t> route = test::loopbackRoutingHeader(16, 6);
    b.insert(b.end(), route.begin(), route.end());
    b.resize(256);
    return b;
}

// Runs two unreadable packets through all four modes. Each must get its verdict at once, and the
// record must carry neither a process nor a type derived from bytes that were not there.
TEST_F(MachineHostTest, APacketWhoseTransportHeaderIsOutOfReachIsJudgedAsAnUnknownProgramsInEveryMode) {
    struct Case {
        uint32_t mode;
        bool pass;
        std::optional<uint8_t> report;
    };
    // Mode 0 must stay first. Going from a filtering mode to 0 starts a hold, as the push test
    // below shows for mode 2, and then the verdict expected right after the packet would not
    // arrive.
    const Case cases[] = {{0, true, std::nullopt},
                          {1, false, filterdriver::nettype::Blocked},
                          {2, false, filterdriver::nettype::Unknown},
                          {3, true, filterdriver::nettype::Unknown}};
    // The second packet claims IPv4 with a 20-byte header (0x45) but has two bytes in all.
    const std::pair<const char*, std::vector<uint8_t>> packets[] = {
        {"routed past the copy", routedPacketCutShort()}, {"no IP packet", {0x45, 0}}};
    // Serves as packet id and as the number of packets sent, so comparing it with decided.size()
    // proves one verdict per packet. It ends at 4 modes * 2 packets = 8.
    uint32_t id = 0;
    for (const Case& c : cases) {
        setMode(c.mode);
        for (const auto& [name, bytes] : packets) {
            SCOPED_TRACE(std::string(name) + " in mode " + std::to_string(c.mode));
            packet(++id, bytes, 0, true);
            ASSERT_EQ(verdicts.decided.size(), id);
            EXPECT_EQ(verdicts.decided.back().second, c.pass);
            // Taken in every round, which also keeps a record from being mistaken for the next
            // packet's.
            const auto bytesOut = host.takeNotification();
            ASSERT_EQ(bool(bytesOut), bool(c.report));
            if (!bytesOut)
                continue;
            // Not a scan for the flags it never read, and no program for the ports it never read.
            const auto record = NotificationRecord::decode(*bytesOut);
            EXPECT_EQ(record->type(), *c.report);
            EXPECT_EQ(record->packetPid(), 0u);
        }
    }
    // Packets that mode 0 passed without a record are counted too.
    EXPECT_EQ(host.dump(0)["packets"]["unparsed"], id);
    // Matched by text because the host may log other lines as well.
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& line) {
                                return line.find("beyond what could be read") != std::string::npos;
                            }),
              1)
        << "said once in the system log";
}

// Mode 2 goes to 0 at 1.0, packets arrive at 1.1 and 1.2, and mode 2 returns at 1.3. Both packets
// wait and are then blocked, as mode 2 demands; judged under mode 0 they would have passed.
TEST_F(MachineHostTest, PacketsOfAPushWaitForTheModeToReturnAndAreJudgedByIt) {
    setMode(2, 0);
    setMode(0, 1.0); // a push begins
    packet(1, tcpPacket(kNobody, kWeb), 1.1);
    packet(2, tcpPacket(kNobody, kWeb), 1.2);
    EXPECT_TRUE(verdicts.decided.empty()) << "a packet passed while the tables were being replaced";
    // The deadline counts from the mode change at 1.0, not from the first waiting packet at 1.1.
    EXPECT_EQ(host.nextWake(), 1.0 + kPushHoldSeconds);
    setMode(2, 1.3); // the push ends
    ASSERT_EQ(verdicts.decided.size(), 2u);
    EXPECT_FALSE(verdicts.decided[0].second);
    EXPECT_FALSE(verdicts.decided[1].second);
    // The counter tells how many packets were held in total; it does not fall when they are
    // released.
    EXPECT_EQ(host.dump(1.3)["packets"]["held"], 2);
}

// The packet comes at 5.5 but the hold began at 5.0, so it waits for what is left of the hold, not
// for a full one. At 5.9 it is still undecided; exactly at the deadline it is judged by mode 0 and
// passes.
TEST_F(MachineHostTest, AHoldEndsAfterASecondInTheModeThenSet) {
    setMode(2, 0);
    setMode(0, 5.0); // the user chose to allow everything: nothing sets the mode back
    packet(1, tcpPacket(kNobody, kWeb), 5.5);
    host.advance(5.9);
    EXPECT_TRUE(verdicts.decided.empty());
    host.advance(5.0 + kPushHoldSeconds);
    ASSERT_EQ(verdicts.decided.size(), 1u);
    EXPECT_TRUE(verdicts.decided[0].second);
    EXPECT_FALSE(host.nextWake());
}

TEST_F(MachineHostTest, WithoutAControllerTheHostPassesEverythingAndReleasesWhatItHeld) {
    setMode(2, 0);
    setMode(0, 1.0);
    packet(1, tcpPacket(kNobody, kWeb), 1.1);
    // The last controller leaves at 1.2, inside the hold, and the waiting packet is passed at once
    // instead of at the deadline.
    host.onDeviceConnections(0, 1.2);
    ASSERT_EQ(verdicts.decided.size(), 1u);
    EXPECT_TRUE(verdicts.decided[0].second);
    EXPECT_EQ(host.driver().mode(), 0u);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[1].find("all traffic passes"), std::string::npos) << logged[1];
    // A controller that sets mode 0 while none is connected any more starts no hold.
    packet(2, tcpPacket(kNobody, kWeb), 1.3);
    EXPECT_EQ(verdicts.decided.size(), 2u);
}

TEST_F(MachineHostTest, AnOwnedPacketCarriesItsProcessAndThePathOfItsImage) {
    test::LoopbackPair pair;
    // A negative descriptor means the connection was not made, and there would be no connected
    // socket to find.
    ASSERT_GE(pair.server, 0);
    setMode(2);
    // Nothing is sent on the sockets. The packet merely carries their addresses and ports, which
    // is what the host has to match to a process.
    packet(3, tcpPacket(test::localEnd(pair.client), test::localEnd(pair.listener)));
    const auto record = host.takeNotification();
    ASSERT_TRUE(record);
    EXPECT_EQ(NotificationRecord::decode(*record)->packetPid(), uint32_t(getpid()));

    // The same four-byte process id is the input of both requests below.
    std::vector<uint8_t> in;
    appendU32(in, uint32_t(getpid()));
    const ReplyFrame path = device(ioctl::GetProcessPath, in, kPathFieldSize);
    ASSERT_EQ(path.status, FrameStatus::Ok);
    // The output is read as a C string, so the path must be followed by a zero byte within its
    // field.
    const std::string expected = *hostToWindowsPath(std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(path.output.data())), expected);
    EXPECT_EQ(expected.substr(0, 3), "Z:\\");

    const ReplyFrame parent = device(ioctl::GetParentPid, in, 4);
    ASSERT_EQ(parent.status, FrameStatus::Ok);
    EXPECT_EQ(readU32(parent.output, 0), uint32_t(getppid()));
}

// The accepted socket shares the listener's local port, but both belong to this process, so one
// process id is right for either.
TEST_F(MachineHostTest, ThePortOwnerIsTheListeningProcess) {
    test::LoopbackPair pair;
    const Endpoint l = test::localEnd(pair.listener);
    std::vector<uint8_t> in(8, 0);
    writeU16(in, 0, htons(l.port)); // the port in network order, as the controller sends it
    writeU32(in, 4, htonl(l.address));
    const ReplyFrame owner = device(ioctl::QueryPortOwner, in, kPortOwnerSize);
    ASSERT_EQ(owner.status, FrameStatus::Ok);
    EXPECT_EQ(readU32(owner.output, 0), uint32_t(getpid()));
}

// A mode out of range fails, an input of the wrong length is BadSize and a code the host does not
// know is UnknownCode, so a controller can tell the three apart. The injected packet line must be
// answered with an error text.
TEST_F(MachineHostTest, TheDriverStateCodesAreTheSharedDriversAndUnknownCodesAreRefused) {
    EXPECT_EQ(device(ioctl::GetFilterMode, {}, 4).output, std::vector<uint8_t>(4, 0));
    std::vector<uint8_t> four;
    appendU32(four, 4);
    EXPECT_EQ(device(ioctl::SetFilterMode, four).status, FrameStatus::Failed);
    EXPECT_EQ(device(0x222999, {}).status, FrameStatus::UnknownCode);
    EXPECT_EQ(device(ioctl::SetFilterMode, {1}).status, FrameStatus::BadSize);
    EXPECT_NE(host.inject("packet 1 tcp out 1.2.3.4 5.6.7.8", 0), "");
}

TEST_F(MachineHostTest, TheHostServicesAreThisMachinesOwn) {
    // A capacity of 16 MiB leaves ample room for the whole process list.
    const ReplyFrame reply = host.handleHost({hostcode::Processes, 1u << 24, {}}, 0);
    ASSERT_EQ(reply.status, FrameStatus::Ok);
    const auto processes = decodeProcesses(reply.output);
    ASSERT_TRUE(processes);
    const auto self = std::find_if(processes->begin(), processes->end(),
                                   [](const HostProcess& p) { return p.pid == uint32_t(getpid()); });
    ASSERT_NE(self, processes->end());
    EXPECT_EQ(self->imagePath.substr(0, 3), "Z:\\");
    EXPECT_NE(self->sampleTime100ns, 0u) << "CPU times come with the clock they run on";
    // Two bytes are too short for a process id, so the request is refused before it could name a
    // process.
    EXPECT_EQ(host.handleHost({hostcode::Terminate, 0, {1, 2}}, 0).status, FrameStatus::BadSize);
    EXPECT_EQ(host.handleHost({0x1999, 0, {}}, 0).status, FrameStatus::UnknownCode);
}

} // namespace
} // namespace hv::host
