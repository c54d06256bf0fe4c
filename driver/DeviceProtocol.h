#pragma once

// The wire form of the device channel between the controller and the filter driver's stand-in.
//
// Each control call is one request frame answered by one reply frame on a Unix stream socket:
//
//   request: offset 0 u32 code, 4 u32 input length, 8 u32 output capacity, 12.. input bytes
//   reply:   offset 0 u32 status, 4 u32 output length, 8.. output bytes
//
// All integers are 32-bit little-endian. The output capacity is the size of the caller's output
// buffer; a reply never carries more than that. The permission block of 0x22209C travels as a file
// descriptor (SCM_RIGHTS) attached to the request's first byte; its 4-byte input is 1 when a
// descriptor is attached and 0 to withdraw the block.
//
// The host services (process table, endpoints, routes, names, process control) use the same framing
// on a second socket with the codes of HostCode.

// Every field of a frame and of its payload is little-endian; ByteOrder.h reads and writes them.
#include "platform/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hv {

// The control codes of the filter driver.
namespace ioctl {
constexpr uint32_t QueryPortOwner = 0x222004;      // in 8 (port, protocol, local IPv4), out 540
constexpr uint32_t SetSiteTable = 0x22200C;        // in n x 9
constexpr uint32_t GetSiteCount = 0x222010;        // out 4
constexpr uint32_t GetSiteTable = 0x222014;        // out count x 9
constexpr uint32_t SetAppTable = 0x222018;         // in n x 452
constexpr uint32_t SetRuleTable = 0x222024;        // in n x 10
constexpr uint32_t SetFilterMode = 0x22203C;       // in 4
constexpr uint32_t GetFilterMode = 0x222040;       // out 4
constexpr uint32_t ReadNotification = 0x222046;    // out 48, answered when a notification is queued
constexpr uint32_t SetBlockMail = 0x222048;        // in 4
constexpr uint32_t SetParents = 0x22204C;          // in n x 260
constexpr uint32_t SetOwnPaths = 0x222054;         // in n x 260
constexpr uint32_t GetParentPid = 0x22205C;        // in 4, out 4
constexpr uint32_t GetProcessPath = 0x222060;      // in 4, out 260
constexpr uint32_t SetBlockAllExcept = 0x222070;   // in 4
constexpr uint32_t GetObjectName = 0x222074;       // in 4, out 260
constexpr uint32_t ProcessVerdict = 0x222094;      // in 8 (PID, answer token)
constexpr uint32_t SharePermissions = 0x22209C;    // in 4 (+ descriptor)
constexpr uint32_t ProcessStartVerdict = 0x2220A4; // in 8 (PID, 1 allow or 0 deny)
} // namespace ioctl

constexpr size_t kFrameHeaderSize = 12;
constexpr size_t kReplyHeaderSize = 8;
constexpr size_t kPathFieldSize = 260;
constexpr size_t kNotificationSize = 48;
constexpr size_t kPortOwnerSize = 540;
constexpr size_t kSiteEntrySize = 9;
constexpr size_t kAppEntrySize = 452;
constexpr size_t kRuleEntrySize = 10;
// No request may carry more input than this; larger frames are refused before they are read.
constexpr uint32_t kMaxFrameInput = 64u << 20;

enum class FrameStatus : uint32_t {
    Ok = 0,
    UnknownCode = 1, // the code is not one the device knows
    BadSize = 2,     // the input length or output capacity does not fit the code
    Failed = 3,      // the device could not do it (for example no such process)
};

struct RequestFrame {
    uint32_t code = 0;
    uint32_t outputCapacity = 0;
    std::vector<uint8_t> input;
};

struct ReplyFrame {
    FrameStatus status = FrameStatus::Ok;
    std::vector<uint8_t> output;
};

std::vector<uint8_t> encodeRequest(const RequestFrame& frame);
std::vector<uint8_t> encodeReply(const ReplyFrame& frame);

// Header decoding for stream readers: the total frame size once the header is known, or nothing
// when the header is malformed (input larger than kMaxFrameInput).
[[nodiscard]] std::optional<size_t> requestFrameSize(std::span<const uint8_t> header);
std::optional<size_t> replyFrameSize(std::span<const uint8_t> header);
// Whole-frame decoding; nothing when the bytes are not exactly one well-formed frame.
std::optional<RequestFrame> decodeRequest(std::span<const uint8_t> bytes);
std::optional<ReplyFrame> decodeReply(std::span<const uint8_t> bytes);

// Whether a request's sizes fit its code, as the driver checks them: BadSize or UnknownCode when not.
// Inputs must match exactly (fixed sizes, or whole table records; an empty table is accepted). An
// output capacity larger than the answer is accepted and the reply carries only the answer; codes
// without output ignore the capacity; the site-table read needs a whole number of 9-byte entries.
FrameStatus checkRequestSizes(uint32_t code, uint32_t inputLength, uint32_t outputCapacity);

} // namespace hv
