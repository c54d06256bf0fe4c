/*
 * Pins down the byte layout of the frames exchanged with the device and the sizes accepted for its
 * control codes. The frame tests encode a request or reply, read the header words at fixed offsets
 * and decode the bytes again, then damage valid frames to check that they are refused. The size
 * tests feed a table of cases through one parameterized test, which calls checkRequestSizes
 * directly and needs no frame.
 */
#include "driver/DeviceProtocol.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// The header holds the code at offset 0, the input length at 4 and the output capacity at 8. The
// offsets are read directly because a round trip alone would still pass if encoder and decoder
// changed the layout in the same way.
TEST(DeviceFrame, RequestRoundTripsWithHeaderAtExplicitOffsets) {
    RequestFrame frame{ioctl::ProcessVerdict, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::vector<uint8_t> bytes = encodeRequest(frame);
    ASSERT_EQ(bytes.size(), kFrameHeaderSize + 8);
    EXPECT_EQ(readU32(bytes, 0), ioctl::ProcessVerdict);
    EXPECT_EQ(readU32(bytes, 4), 8u);
    EXPECT_EQ(readU32(bytes, 8), 0u);
    EXPECT_EQ(requestFrameSize(bytes), bytes.size());

    std::optional<RequestFrame> back = decodeRequest(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->code, frame.code);
    EXPECT_EQ(back->outputCapacity, frame.outputCapacity);
    EXPECT_EQ(back->input, frame.input);
}

TEST(DeviceFrame, ReplyRoundTrips) {
    ReplyFrame frame{FrameStatus::Failed, {9, 8, 7}};
    std::vector<uint8_t> bytes = encodeReply(frame);
    ASSERT_EQ(bytes.size(), kReplyHeaderSize + 3);
    // The two threes are unrelated: the first is the value of Failed on the wire, the second the
    // number of output bytes.
    EXPECT_EQ(readU32(bytes, 0), 3u);
    EXPECT_EQ(readU32(bytes, 4), 3u);
    std::optional<ReplyFrame> back = decodeReply(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, FrameStatus::Failed);
    EXPECT_EQ(back->output, frame.output);
}

TEST(DeviceFrame, MalformedFramesAreRefused) {
    // Both frames start out valid, and the checks below use a shortened view or a changed copy, so
    // each refusal comes from a single defect.
    std::vector<uint8_t> request = encodeRequest({ioctl::SetFilterMode, 0, {2, 0, 0, 0}});
    std::vector<uint8_t> reply = encodeReply({FrameStatus::Ok, {1, 2}});

    // A header cut short, a frame with a byte missing or one too many.
    EXPECT_FALSE(requestFrameSize(std::span(request).first(kFrameHeaderSize - 1)));
    EXPECT_FALSE(decodeRequest(std::span(request).first(request.size() - 1)));
    std::vector<uint8_t> longer = request;
    longer.push_back(0);
    EXPECT_FALSE(decodeRequest(longer));
    EXPECT_FALSE(replyFrameSize(std::span(reply).first(kReplyHeaderSize - 1)));
    EXPECT_FALSE(decodeReply(std::span(reply).first(reply.size() - 1)));

    // Lengths beyond the limit are refused from the header alone, before anything is read.
    std::vector<uint8_t> huge = request;
    // Only the length word changes, to the first value over the limit; the buffer itself does not
    // grow.
    writeU32(huge, 4, kMaxFrameInput + 1);
    EXPECT_FALSE(requestFrameSize(huge));
    std::vector<uint8_t> hugeReply = reply;
    // The largest 32-bit length: adding a header size to it in 32 bits would wrap to a small
    // number, 7 for a header of 8 bytes.
    writeU32(hugeReply, 4, 0xFFFFFFFFu);
    EXPECT_FALSE(replyFrameSize(hugeReply));

    // A status the device never sends.
    std::vector<uint8_t> badStatus = reply;
    writeU32(badStatus, 0, 77);
    EXPECT_FALSE(decodeReply(badStatus));
}

struct SizeCase {
    uint32_t code;
    uint32_t input;
    uint32_t capacity;
    FrameStatus expected;
};

class RequestSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RequestSizes, MatchTheControlCodeTable) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(checkRequestSizes(c.code, c.input, c.capacity), c.expected)
        << std::hex << "code 0x" << c.code << std::dec << " in " << c.input << " out " << c.capacity;
}

constexpr FrameStatus Ok = FrameStatus::Ok;
constexpr FrameStatus Bad = FrameStatus::BadSize;

// A fixed output size is a minimum, so 600 passes where a port owner needs 540, while its input
// must be exactly 8 bytes. Tables need whole records: 27 bytes are three 9-byte sites and pass, 28
// leave one byte over. The capacity for reading the site table follows the same rule, so 0 and 90
// pass and 10 does not.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, RequestSizes,
    ::testing::Values(
        // Port owner: 8 bytes in, at least 540 out.
        SizeCase{ioctl::QueryPortOwner, 8, 540, Ok}, SizeCase{ioctl::QueryPortOwner, 8, 600, Ok},
        SizeCase{ioctl::QueryPortOwner, 8, 539, Bad}, SizeCase{ioctl::QueryPortOwner, 4, 540, Bad},
        SizeCase{ioctl::QueryPortOwner, 12, 540, Bad},
        // Tables: whole records only; an empty table clears it.
        SizeCase{ioctl::SetSiteTable, 0, 0, Ok}, SizeCase{ioctl::SetSiteTable, 27, 0, Ok},
        SizeCase{ioctl::SetSiteTable, 28, 0, Bad}, SizeCase{ioctl::SetAppTable, 904, 0, Ok},
        SizeCase{ioctl::SetAppTable, 451, 0, Bad}, SizeCase{ioctl::SetRuleTable, 30, 0, Ok},
        SizeCase{ioctl::SetRuleTable, 9, 0, Bad}, SizeCase{ioctl::SetParents, 520, 0, Ok},
        SizeCase{ioctl::SetParents, 261, 0, Bad}, SizeCase{ioctl::SetOwnPaths, 2080, 0, Ok},
        SizeCase{ioctl::SetOwnPaths, 259, 0, Bad},
        // No-input codes with their outputs.
        SizeCase{ioctl::GetSiteCount, 0, 4, Ok}, SizeCase{ioctl::GetSiteCount, 0, 3, Bad},
        SizeCase{ioctl::GetSiteCount, 4, 4, Bad}, SizeCase{ioctl::GetSiteTable, 0, 0, Ok},
        SizeCase{ioctl::GetSiteTable, 0, 90, Ok}, SizeCase{ioctl::GetSiteTable, 0, 10, Bad},
        SizeCase{ioctl::GetSiteTable, 9, 9, Bad}, SizeCase{ioctl::GetFilterMode, 0, 4, Ok},
        SizeCase{ioctl::GetFilterMode, 0, 0, Bad}, SizeCase{ioctl::ReadNotification, 0, 48, Ok},
        SizeCase{ioctl::ReadNotification, 0, 47, Bad}, SizeCase{ioctl::ReadNotification, 1, 48, Bad},
        // Four-byte inputs.
        SizeCase{ioctl::SetFilterMode, 4, 0, Ok}, SizeCase{ioctl::SetFilterMode, 8, 0, Bad},
        SizeCase{ioctl::SetFilterMode, 0, 0, Bad}, SizeCase{ioctl::SetBlockMail, 4, 0, Ok},
        SizeCase{ioctl::SetBlockMail, 1, 0, Bad}, SizeCase{ioctl::SetBlockAllExcept, 4, 0, Ok},
        SizeCase{ioctl::SetBlockAllExcept, 5, 0, Bad}, SizeCase{ioctl::SharePermissions, 4, 0, Ok},
        SizeCase{ioctl::SharePermissions, 8, 0, Bad}, SizeCase{ioctl::GetParentPid, 4, 4, Ok},
        SizeCase{ioctl::GetParentPid, 4, 2, Bad}, SizeCase{ioctl::GetProcessPath, 4, 260, Ok},
        SizeCase{ioctl::GetProcessPath, 4, 259, Bad}, SizeCase{ioctl::GetObjectName, 4, 260, Ok},
        SizeCase{ioctl::GetObjectName, 8, 260, Bad},
        // Verdicts: 8 bytes in.
        SizeCase{ioctl::ProcessVerdict, 8, 0, Ok}, SizeCase{ioctl::ProcessVerdict, 4, 0, Bad},
        SizeCase{ioctl::ProcessStartVerdict, 8, 0, Ok}, SizeCase{ioctl::ProcessStartVerdict, 12, 0, Bad},
        // Codes without output ignore the capacity.
        SizeCase{ioctl::SetFilterMode, 4, 16, Ok},
        // Codes the device does not know, including the host-service codes.
        SizeCase{0x222008, 0, 0, FrameStatus::UnknownCode}, SizeCase{0, 0, 0, FrameStatus::UnknownCode},
        SizeCase{0x1001, 0, 0, FrameStatus::UnknownCode}));

} // namespace
} // namespace hv
