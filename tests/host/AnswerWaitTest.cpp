// New connections of a program without a rule wait in the queue for the controller's answer: the
// verdict the answer gives at once, the pushes and answers that leave them waiting, the repeats, the
// cap and the time-out, and the packets that never wait.

#include "MachineHostFixture.h"
#include "driver/NotificationRecord.h"
#include "driver/TextField.h"
#include "filterdriver/Decisions.h"
#include "platform/DriveMap.h"
#include "support/DriverTables.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace hv::host {
namespace {

using filterdriver::nettype::Blocked;
using filterdriver::nettype::Restricted;
using filterdriver::nettype::RestrictedParent;
using filterdriver::nettype::Unknown;
using hv::test::programTables;
using hv::test::RuleTables;
using test::localEnd;
using test::LoopbackPair;
using test::tcpPacket;

constexpr size_t kCapacity = 3;
constexpr uint8_t kTcpAck = 0x10;
constexpr uint8_t kUdp = 17;

std::string selfPath() {
    return hostToWindowsPath(std::filesystem::read_symlink("/proc/self/exe").string()).value_or("");
}

// A UDP socket of this process bound on loopback, and a datagram it sends.
struct OwnDatagram {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    OwnDatagram() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    ~OwnDatagram() { close(fd); }
    std::vector<uint8_t> packet() const { return tcpPacket(localEnd(fd), {0x7F000001, 53}, 0, kUdp); }
};

// The connection attempt of this process that a loopback pair stands for.
std::vector<uint8_t> attempt(const LoopbackPair& pair, uint8_t flags = 0x02) {
    return tcpPacket(localEnd(pair.client), localEnd(pair.listener), flags);
}

class AnswerWait : public test::MachineHostFixture {
protected:
    AnswerWait() : MachineHostFixture({kAnswerWaitSeconds, kCapacity}) {}

    // A push as the controller makes it: the mode read, mode 0, the tables, the mode set back.
    void push(const RuleTables& tables, double now, uint32_t mode = 2) {
        ASSERT_EQ(device(ioctl::GetFilterMode, {}, 4, now).status, FrameStatus::Ok);
        setMode(0, now);
        ASSERT_EQ(device(ioctl::SetRuleTable, tables.rules, 0, now).status, FrameStatus::Ok);
        ASSERT_EQ(device(ioctl::SetAppTable, tables.apps, 0, now).status, FrameStatus::Ok);
        setMode(mode, now);
    }
    std::optional<bool> verdictOf(uint32_t id) const {
        for (const auto& [decided, pass] : verdicts.decided)
            if (decided == id)
                return pass;
        return std::nullopt;
    }
    // The types of the notifications queued since the last call.
    std::vector<uint8_t> reports() {
        std::vector<uint8_t> types;
        while (const auto bytes = host.takeNotification())
            types.push_back(NotificationRecord::decode(*bytes)->type());
        return types;
    }
    nlohmann::json answers(double now = 0) const { return host.dump(now)["answers"]; }
};

TEST_F(AnswerWait, AWaitingPacketGetsTheVerdictOfTheAnswerAtOnce) {
    const std::string self = selfPath();
    struct Case {
        const char* answer;
        std::function<void(double)> give;
        bool pass;
        std::vector<uint8_t> reported; // after the answer, for each of the two packets
    };
    const Case cases[] = {
        {"allowed",
         [&](double now) {
             push(programTables({{self, true}}), now);
         },
         true,
         {}},
        {"denied",
         [&](double now) {
             push(programTables({{self, false}}), now);
         },
         false,
         {Blocked, Blocked}},
        {"block all", [this](double now) { setMode(1, now); }, false, {Blocked, Blocked}},
        {"training", [this](double now) { setMode(3, now); }, true, {}},
        {"the controller is gone", [this](double now) { host.onDeviceConnections(0, now); }, true, {}},
    };
    uint32_t id = 0;
    double now = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        host.onDeviceConnections(1, now);
        push({}, now);
        LoopbackPair pair;
        OwnDatagram datagram;
        ASSERT_GE(pair.server, 0);
        const uint32_t connection = ++id, question = ++id;
        packet(connection, attempt(pair), now += 0.1);
        packet(question, datagram.packet(), now);
        EXPECT_FALSE(verdictOf(connection));
        EXPECT_FALSE(verdictOf(question));
        EXPECT_EQ(reports(), std::vector<uint8_t>({Unknown, Unknown})) << "reported as a dropped packet was";
        c.give(now += 1);
        EXPECT_EQ(verdictOf(connection), c.pass);
        EXPECT_EQ(verdictOf(question), c.pass);
        EXPECT_EQ(reports(), c.reported);
        EXPECT_EQ(answers(now)["waiting"], 0);
    }
    EXPECT_EQ(answers()["rejudged"], 2 * std::size(cases));
    EXPECT_EQ(answers()["released"], 6);
}

TEST_F(AnswerWait, AnAnswerAboutAnotherProgramKeepsItWaitingAndARepeatIsDropped) {
    setMode(2);
    LoopbackPair first, second;
    ASSERT_GE(second.server, 0);
    packet(1, attempt(first), 1.0);
    push(programTables({{"Z:\\usr\\bin\\other"}}), 2.0);
    EXPECT_FALSE(verdictOf(1)) << "judged although its program is still unknown";
    packet(2, attempt(first), 3.0); // the kernel's retransmission
    EXPECT_EQ(verdictOf(2), false);
    packet(3, attempt(second), 3.5); // another connection of the same program
    EXPECT_FALSE(verdictOf(3));
    EXPECT_EQ(reports(), std::vector<uint8_t>({Unknown, Unknown, Unknown})) << "each reported as before";

    const nlohmann::json waiting = answers(4.0);
    EXPECT_EQ(waiting["waiting"], 2);
    ASSERT_EQ(waiting["packets"].size(), 2u);
    const nlohmann::json& listed = waiting["packets"][0];
    EXPECT_EQ(listed["id"], 1);
    EXPECT_EQ(listed["direction"], "out");
    EXPECT_EQ(listed["source"], "127.0.0.1:" + std::to_string(localEnd(first.client).port));
    EXPECT_EQ(listed["pid"], getpid());
    EXPECT_EQ(listed["path"], selfPath());
    EXPECT_DOUBLE_EQ(listed["waited_s"].get<double>(), 3.0);

    push(programTables({{selfPath()}}), 5.0);
    EXPECT_EQ(verdictOf(1), true);
    EXPECT_EQ(verdictOf(3), true);
    const nlohmann::json after = answers(5.0);
    EXPECT_EQ(after["held"], 2);
    EXPECT_EQ(after["repeats"], 1);
    EXPECT_EQ(after["released"], 2);
    EXPECT_EQ(after["packets"].size(), 0u);
    // The connection goes on once its packet passed: a new packet of it is judged afresh.
    packet(4, attempt(first), 6.0);
    EXPECT_EQ(verdictOf(4), true);
}

// The path of this test's parent process, as the driver names it.
std::string parentPath() {
    const std::string exe = "/proc/" + std::to_string(getppid()) + "/exe";
    return hostToWindowsPath(std::filesystem::read_symlink(exe).string()).value_or("");
}

TEST_F(AnswerWait, AnAnswerThatLeadsToTheQuestionAboutTheParentWaitsForThatAnswerToo) {
    setMode(2);
    ASSERT_EQ(device(ioctl::SetParents, packPathFields({"Z:\\usr\\bin\\another-parent"})).status,
              FrameStatus::Ok);
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    packet(1, attempt(pair), 1.0);
    EXPECT_EQ(reports(), std::vector<uint8_t>({Unknown}));
    push(programTables({{selfPath()}}), 2.0);
    EXPECT_FALSE(verdictOf(1)) << "the program is allowed, its parent not yet";
    EXPECT_EQ(reports(), std::vector<uint8_t>({RestrictedParent})) << "the next question is asked";
    ASSERT_EQ(device(ioctl::SetParents, packPathFields({parentPath()}), 0, 3.0).status, FrameStatus::Ok);
    EXPECT_EQ(verdictOf(1), true);
    EXPECT_TRUE(reports().empty());

    // A new connection blocked for its parent alone does not wait: the parent may have been refused.
    ASSERT_EQ(device(ioctl::SetParents, packPathFields({"Z:\\usr\\bin\\another-parent"})).status,
              FrameStatus::Ok);
    LoopbackPair second;
    packet(2, attempt(second), 4.0);
    EXPECT_EQ(verdictOf(2), false);
    EXPECT_EQ(reports(), std::vector<uint8_t>({RestrictedParent}));
}

TEST_F(AnswerWait, APacketWhoseAnswerIsOverdueIsDropped) {
    setMode(2);
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    packet(1, attempt(pair), 5.0);
    reports();
    EXPECT_EQ(host.nextWake(), 5.0 + kAnswerWaitSeconds);
    host.advance(4.9 + kAnswerWaitSeconds);
    EXPECT_FALSE(verdictOf(1));
    host.advance(5.0 + kAnswerWaitSeconds);
    EXPECT_EQ(verdictOf(1), false);
    EXPECT_TRUE(reports().empty()) << "reported once, when it began to wait";
    EXPECT_EQ(answers()["timed_out"], 1);
    EXPECT_FALSE(host.nextWake());
}

TEST_F(AnswerWait, AnAnswerOverdueDuringAPushIsJudgedByTheTablesThePushBrings) {
    setMode(2);
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    packet(1, attempt(pair), 0);
    const double due = kAnswerWaitSeconds;
    setMode(0, due - 0.5); // a push begins
    EXPECT_EQ(host.nextWake(), due - 0.5 + kPushHoldSeconds) << "no wake for an answer while the push runs";
    host.advance(due + 0.1);
    EXPECT_FALSE(verdictOf(1)) << "judged in the push's moment of mode 0";
    ASSERT_EQ(device(ioctl::SetRuleTable, programTables({{selfPath()}}).rules, 0, due + 0.2).status,
              FrameStatus::Ok);
    ASSERT_EQ(device(ioctl::SetAppTable, programTables({{selfPath()}}).apps, 0, due + 0.2).status,
              FrameStatus::Ok);
    EXPECT_FALSE(verdictOf(1));
    setMode(2, due + 0.3);
    EXPECT_EQ(verdictOf(1), true);
}

TEST_F(AnswerWait, OnlyAPacketThatWaitsForAQuestionWaits) {
    const std::string self = selfPath();
    const test::Endpoint nobody{0x0A000001, 40000}, web{0xC6336407, 443};
    const auto site = filterdriver::encodeSiteEntry({0x7F000001, 0xFFFFFFFF, filterdriver::zone::Restricted});
    const std::vector<uint8_t> restricted(site.begin(), site.end());
    struct Case {
        const char* name;
        std::function<void()> state;
        std::function<std::vector<uint8_t>(const LoopbackPair&)> bytes;
        bool pass;
        uint8_t reported;
    };
    const auto own = [](const LoopbackPair& pair) { return attempt(pair); };
    const Case cases[] = {
        {"a denied program",
         [&] {
             push(programTables({{self, false}}), 0);
         },
         own, false, Blocked},
        {"block all", [this] { setMode(1); }, own, false, Blocked},
        {"block all but trusted sites",
         [this] {
             device(ioctl::SetBlockAllExcept, {1, 0, 0, 0});
         },
         own, false, Blocked},
        {"a restricted site", [&] { device(ioctl::SetSiteTable, restricted); }, own, false, Restricted},
        {"no owner", [] {}, [&](const LoopbackPair&) { return tcpPacket(nobody, web); }, false, Unknown},
        {"no connection attempt", [] {}, [](const LoopbackPair& pair) { return attempt(pair, kTcpAck); },
         false, Unknown},
    };
    uint32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        push({}, 0);
        device(ioctl::SetBlockAllExcept, {0, 0, 0, 0});
        device(ioctl::SetSiteTable, {});
        c.state();
        reports();
        LoopbackPair pair;
        ASSERT_GE(pair.server, 0);
        packet(++id, c.bytes(pair));
        EXPECT_EQ(verdictOf(id), c.pass);
        EXPECT_EQ(reports(), std::vector<uint8_t>({c.reported}));
    }
    EXPECT_EQ(answers()["held"], 0);
}

TEST_F(AnswerWait, BeyondTheCapAPacketIsDroppedAsBeforeAndThatIsSaidOnce) {
    setMode(2);
    std::vector<std::unique_ptr<LoopbackPair>> pairs;
    for (size_t i = 0; i < kCapacity + 2; ++i) {
        pairs.push_back(std::make_unique<LoopbackPair>());
        packet(uint32_t(i + 1), attempt(*pairs.back()));
    }
    for (uint32_t id = 1; id <= kCapacity; ++id)
        EXPECT_FALSE(verdictOf(id));
    EXPECT_EQ(verdictOf(kCapacity + 1), false);
    EXPECT_EQ(verdictOf(kCapacity + 2), false);
    EXPECT_EQ(reports().size(), kCapacity + 2);
    EXPECT_EQ(answers()["over_cap"], 2);
    EXPECT_EQ(
        std::count_if(logged.begin(), logged.end(),
                      [](const std::string& line) { return line.find("over_cap") != std::string::npos; }),
        1);
}

TEST_F(AnswerWait, NothingWaitsWhenWaitingIsTurnedOff) {
    MachineHost off(verdicts, owners, diag, std::make_unique<ProcHostServices>(), {0, kCapacity});
    off.onDeviceConnections(1, 0);
    std::vector<uint8_t> mode;
    appendU32(mode, 2);
    ASSERT_TRUE(off.handleDevice({ioctl::SetFilterMode, 0, mode}, -1, 0));
    LoopbackPair pair;
    off.onPacket({1, false, attempt(pair)}, 0);
    EXPECT_EQ(verdictOf(1), false);
    EXPECT_TRUE(off.takeNotification());
}

} // namespace
} // namespace hv::host
