/*
 * Checks the typed calls of DeviceControl and the two Response classes against a fake that takes
 * the place of the driver. The typed calls go through the virtual call(), where FakeControl stores
 * the request and returns a reply chosen by the test, so both the bytes sent and the reading of an
 * answer can be checked. A test sets `answer` before the call it should affect and reads `calls`
 * afterwards. The last test also changes connectionCount, which decides whether a held verdict is
 * still sent.
 */
#include "driver/DeviceControl.h"

#include "driver/Response.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace hv {
namespace {

// Records every call and answers from a preset reply.
class FakeControl : public DeviceControl {
public:
    // Owns a copy of the input, since the span passed to call() only views a buffer that may be
    // gone by the time a test looks at the record.
    struct Call {
        uint32_t code;
        std::vector<uint8_t> input;
        uint32_t capacity;
        int descriptor;
    };

    std::optional<ReplyFrame> call(uint32_t code, std::span<const uint8_t> input, uint32_t outputCapacity,
                                   int descriptor) override {
        calls.push_back({code, {input.begin(), input.end()}, outputCapacity, descriptor});
        if (answer)
            return answer(calls.back());
        // With no `answer` set, the default frame counts as success without output: setters return
        // true, while queries get a reply too short to hold a value.
        return ReplyFrame{};
    }
    uint64_t connection() const override { return connectionCount; }

    std::vector<Call> calls;
    uint64_t connectionCount = 1;
    std::function<std::optional<ReplyFrame>(const Call&)> answer;
};

std::vector<uint8_t> u32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        appendU32(out, v);
    return out;
}

struct RequestCase {
    const char* name;
    std::function<void(DeviceControl&)> action;
    uint32_t code;
    std::vector<uint8_t> input;
    uint32_t capacity;
};

// The table inputs are whole records, for example 27 bytes for three 9-byte sites, because the
// size check at the end of the loop refuses a partial one.
TEST(DeviceControl, TypedCallsBuildTheRequestsTheDeviceExpects) {
    // Only the requests are looked at here: the answers of the queries are tested below.
    std::vector<uint8_t> sites(27, 5), apps(kAppEntrySize, 6), rules(30, 7);
    // The table rows capture the vectors above by reference, so those must outlive this array.
    const RequestCase cases[] = {
        {"mode", [](DeviceControl& d) { d.setFilterMode(2); }, ioctl::SetFilterMode, u32s({2}), 0},
        {"get mode", [](DeviceControl& d) { (void)d.getFilterMode(); }, ioctl::GetFilterMode, {}, 4},
        {"mail on", [](DeviceControl& d) { d.setBlockMail(true); }, ioctl::SetBlockMail, u32s({1}), 0},
        {"sites off", [](DeviceControl& d) { d.setBlockAllExcept(false); }, ioctl::SetBlockAllExcept,
         u32s({0}), 0},
        {"site table", [&](DeviceControl& d) { d.setSiteTable(sites); }, ioctl::SetSiteTable, sites, 0},
        {"app table", [&](DeviceControl& d) { d.setAppTable(apps); }, ioctl::SetAppTable, apps, 0},
        {"rule table", [&](DeviceControl& d) { d.setRuleTable(rules); }, ioctl::SetRuleTable, rules, 0},
        {"site count", [](DeviceControl& d) { (void)d.getSiteCount(); }, ioctl::GetSiteCount, {}, 4},
        {"parent", [](DeviceControl& d) { (void)d.parentPid(77); }, ioctl::GetParentPid, u32s({77}), 4},
        {"path", [](DeviceControl& d) { (void)d.processPath(78); }, ioctl::GetProcessPath, u32s({78}), 260},
        {"object", [](DeviceControl& d) { (void)d.objectName(0x1234); }, ioctl::GetObjectName, u32s({0x1234}),
         260},
        {"verdict", [](DeviceControl& d) { d.processVerdict(10, 0xABCD); }, ioctl::ProcessVerdict,
         u32s({10, 0xABCD}), 0},
        {"start allow", [](DeviceControl& d) { d.processStartVerdict(11, true); }, ioctl::ProcessStartVerdict,
         u32s({11, 1}), 0},
        {"start deny", [](DeviceControl& d) { d.processStartVerdict(11, false); }, ioctl::ProcessStartVerdict,
         u32s({11, 0}), 0},
        {"withdraw", [](DeviceControl& d) { d.sharePermissions(-1); }, ioctl::SharePermissions, u32s({0}), 0},
        // Port 80 in network order, TCP as a little-endian 16-bit value, 10.1.2.3 in network order.
        {"port owner",
         [](DeviceControl& d) { (void)d.queryPortOwner(80, PortProtocol::Tcp, 0x0A010203); },
         ioctl::QueryPortOwner,
         {0, 80, 0, 0, 10, 1, 2, 3},
         540},
        {"port owner udp",
         [](DeviceControl& d) { (void)d.queryPortOwner(0x1234, PortProtocol::Udp, 0); },
         ioctl::QueryPortOwner,
         {0x12, 0x34, 1, 0, 0, 0, 0, 0},
         540},
    };
    for (const RequestCase& c : cases) {
        FakeControl fake;
        c.action(fake);
        ASSERT_EQ(fake.calls.size(), 1u) << c.name;
        EXPECT_EQ(fake.calls[0].code, c.code) << c.name;
        EXPECT_EQ(fake.calls[0].input, c.input) << c.name;
        EXPECT_EQ(fake.calls[0].capacity, c.capacity) << c.name;
        // The sizes just compared must also pass checkRequestSizes, so the typed calls and the
        // protocol's size rules cannot drift apart unnoticed.
        EXPECT_EQ(checkRequestSizes(c.code, uint32_t(c.input.size()), c.capacity), FrameStatus::Ok) << c.name;
    }
}

// A list becomes fixed 260-byte slots back to back, so slot n starts at n * 260. Three paths give
// 780 bytes, with the overlong one in bytes 520 to 779.
TEST(DeviceControl, PathListsArePackedIn260ByteFieldsAndCut) {
    FakeControl fake;
    std::string longPath(300, 'a');
    EXPECT_TRUE(fake.setOwnPaths({"C:\\hv.exe", "", longPath}));
    EXPECT_TRUE(fake.setParents({"\\systemroot\\system32\\smss.exe"}));
    ASSERT_EQ(fake.calls.size(), 2u);
    const std::vector<uint8_t>& own = fake.calls[0].input;
    EXPECT_EQ(fake.calls[0].code, ioctl::SetOwnPaths);
    ASSERT_EQ(own.size(), 3 * kPathFieldSize);
    EXPECT_EQ(std::memcmp(own.data(), "C:\\hv.exe\0", 10), 0);
    EXPECT_EQ(own[kPathFieldSize - 1], 0);
    EXPECT_EQ(own[kPathFieldSize], 0); // the empty slot
    // A path too long for its field keeps 259 bytes and its terminating zero.
    EXPECT_EQ(own[2 * kPathFieldSize + 258], 'a');
    EXPECT_EQ(own[3 * kPathFieldSize - 1], 0);
    EXPECT_EQ(fake.calls[1].code, ioctl::SetParents);
    EXPECT_EQ(fake.calls[1].input.size(), kPathFieldSize);
}

// Builds one valid 540-byte owner answer, with the two pids at offsets 0 and 4 and the path from
// offset 20, then spoils the replies in different ways. A query must then return an empty
// optional, not a partly filled value.
TEST(DeviceControl, AnswersNeedTheirExactSize) {
    FakeControl fake;
    std::vector<uint8_t> owner(540);
    writeU32(owner, 0, 1234);
    writeU32(owner, 4, 5678);
    // Copies the 28 characters without a terminator; the vector starts out zeroed, so the byte at
    // offset 48 ends the text.
    std::memcpy(owner.data() + 20, "C:\\Program Files\\App\\app.exe", 28);
    // Holds owner by reference and copies it at every call, so resizing owner later changes the
    // next answer without setting a new function.
    fake.answer = [&](const FakeControl::Call&) { return ReplyFrame{FrameStatus::Ok, owner}; };
    std::optional<PortOwner> found = fake.queryPortOwner(443, PortProtocol::Tcp, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, 1234u);
    EXPECT_EQ(found->secondPid, 5678u);
    EXPECT_EQ(found->path, "C:\\Program Files\\App\\app.exe");

    // Anything short of 540 bytes, a failed status or no device at all: no owner.
    owner.resize(539);
    EXPECT_FALSE(fake.queryPortOwner(443, PortProtocol::Tcp, 0));
    fake.answer = [](const FakeControl::Call&) {
        return ReplyFrame{FrameStatus::Failed, std::vector<uint8_t>(540)};
    };
    EXPECT_FALSE(fake.queryPortOwner(443, PortProtocol::Tcp, 0));
    EXPECT_FALSE(fake.getFilterMode());
    fake.answer = [](const FakeControl::Call&) { return std::nullopt; };
    EXPECT_FALSE(fake.queryPortOwner(443, PortProtocol::Tcp, 0));
    EXPECT_FALSE(fake.setFilterMode(0));
    EXPECT_FALSE(fake.processPath(4));

    fake.answer = [](const FakeControl::Call&) { return ReplyFrame{FrameStatus::Ok, {1, 2, 3}}; };
    EXPECT_FALSE(fake.getFilterMode());
    EXPECT_FALSE(fake.parentPid(9));
}

// getSiteTable makes two calls: the count first, then the table with room for count * 9 bytes. A
// count of 2 must therefore give a capacity of 18.
TEST(DeviceControl, SiteTableIsReadWithTheCountAskedFirst) {
    FakeControl fake;
    fake.answer = [](const FakeControl::Call& c) -> std::optional<ReplyFrame> {
        if (c.code == ioctl::GetSiteCount)
            return ReplyFrame{FrameStatus::Ok, u32s({2})};
        return ReplyFrame{FrameStatus::Ok, std::vector<uint8_t>(c.capacity, 0x11)};
    };
    std::optional<std::vector<uint8_t>> table = fake.getSiteTable();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 18u);
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[1].code, ioctl::GetSiteTable);
    EXPECT_EQ(fake.calls[1].capacity, 18u);

    // A partial entry is not a table.
    fake.answer = [](const FakeControl::Call& c) -> std::optional<ReplyFrame> {
        if (c.code == ioctl::GetSiteCount)
            return ReplyFrame{FrameStatus::Ok, u32s({2})};
        // Ten bytes hold one 9-byte entry and one byte over; the whole answer is refused rather
        // than cut to the entry that fits.
        return ReplyFrame{FrameStatus::Ok, std::vector<uint8_t>(10)};
    };
    EXPECT_FALSE(fake.getSiteTable());
}

TEST(DeviceControl, TextAnswersStopAtTheirZero) {
    FakeControl fake;
    fake.answer = [](const FakeControl::Call&) {
        std::vector<uint8_t> out(260, 0);
        // The 31 bytes are 26 characters of text, a zero at offset 26 and four more letters, which
        // must not show up in the result.
        std::memcpy(out.data(), "\\REGISTRY\\MACHINE\\SOFTWARE\0junk", 31);
        return ReplyFrame{FrameStatus::Ok, out};
    };
    EXPECT_EQ(fake.objectName(3), "\\REGISTRY\\MACHINE\\SOFTWARE");
    // A field without any zero is taken whole, never read past.
    fake.answer = [](const FakeControl::Call&) {
        return ReplyFrame{FrameStatus::Ok, std::vector<uint8_t>(260, 'x')};
    };
    EXPECT_EQ(fake.processPath(3), std::string(260, 'x'));
}

// DriverResponse sends its last argument followed by its first value for allow() or its second for
// deny(); InformExecResponse sends its number followed by 1 or 0. An answer does not use the
// object up, so each of the four calls produces a request.
TEST(Response, VerdictsSendTheRightAnswers) {
    FakeControl fake;
    std::unique_ptr<Response> held = std::make_unique<DriverResponse>(fake, 0x1111, 0x2222, 500);
    std::unique_ptr<Response> start = std::make_unique<InformExecResponse>(fake, 600);
    EXPECT_TRUE(held->allow());
    EXPECT_TRUE(held->deny());
    EXPECT_TRUE(start->allow());
    EXPECT_TRUE(start->deny());
    ASSERT_EQ(fake.calls.size(), 4u);
    EXPECT_EQ(fake.calls[0].code, ioctl::ProcessVerdict);
    EXPECT_EQ(fake.calls[0].input, u32s({500, 0x1111}));
    EXPECT_EQ(fake.calls[1].input, u32s({500, 0x2222}));
    EXPECT_EQ(fake.calls[2].code, ioctl::ProcessStartVerdict);
    EXPECT_EQ(fake.calls[2].input, u32s({600, 1}));
    EXPECT_EQ(fake.calls[3].input, u32s({600, 0}));

    fake.answer = [](const FakeControl::Call&) { return std::nullopt; };
    EXPECT_FALSE(held->allow());
}

// A driver reached on a later connection has restarted: the operations held by the one before are
// not its own, and a verdict on them never reaches it. Verdicts made on the new connection do.
TEST(Response, VerdictsOnOperationsOfAnEarlierConnectionAreDropped) {
    FakeControl fake;
    // Both objects are built while connection() is 1 and belong to that connection. Raising the
    // count afterwards is what makes them stale, so this order matters.
    DriverResponse held(fake, 0x1111, 0x2222, 500);
    InformExecResponse start(fake, 600);
    fake.connectionCount = 2;
    EXPECT_FALSE(held.allow());
    EXPECT_FALSE(held.deny());
    EXPECT_FALSE(start.allow());
    EXPECT_FALSE(start.deny());
    // A false result alone could also mean a failed call; the empty list shows that nothing was
    // sent.
    EXPECT_TRUE(fake.calls.empty());

    DriverResponse fresh(fake, 0x3333, 0x4444, 501);
    EXPECT_TRUE(fresh.allow());
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].input, u32s({501, 0x3333}));
}

} // namespace
} // namespace hv
