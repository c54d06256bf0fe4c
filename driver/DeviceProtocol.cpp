#include "driver/DeviceProtocol.h"

namespace hv {

namespace {

// The request sizes each control code takes. Inputs are exact: a fixed size, or a whole number of
// table records (an empty table is a valid way to clear one). Outputs follow the usual rule of device
// drivers: a buffer at least as large as the answer is accepted and the reply carries only the answer;
// codes without output ignore the capacity. The site table read is the exception: its buffer must hold
// a whole number of 9-byte entries, since the caller sizes it from the site count.
enum class InputRule { None, Fixed, Records };
enum class OutputRule { None, AtLeast, Records };

struct CodeSizes {
    uint32_t code;
    InputRule inputRule;
    uint32_t inputSize; // the fixed size, or the record size
    OutputRule outputRule;
    uint32_t outputSize; // the minimum capacity, or the record size
};

constexpr CodeSizes kCodeSizes[] = {
    {ioctl::QueryPortOwner, InputRule::Fixed, 8, OutputRule::AtLeast, kPortOwnerSize},
    {ioctl::SetSiteTable, InputRule::Records, kSiteEntrySize, OutputRule::None, 0},
    {ioctl::GetSiteCount, InputRule::None, 0, OutputRule::AtLeast, 4},
    {ioctl::GetSiteTable, InputRule::None, 0, OutputRule::Records, kSiteEntrySize},
    {ioctl::SetAppTable, InputRule::Records, kAppEntrySize, OutputRule::None, 0},
    {ioctl::SetRuleTable, InputRule::Records, kRuleEntrySize, OutputRule::None, 0},
    {ioctl::SetFilterMode, InputRule::Fixed, 4, OutputRule::None, 0},
    {ioctl::GetFilterMode, InputRule::None, 0, OutputRule::AtLeast, 4},
    {ioctl::ReadNotification, InputRule::None, 0, OutputRule::AtLeast, kNotificationSize},
    {ioctl::SetBlockMail, InputRule::Fixed, 4, OutputRule::None, 0},
    {ioctl::SetParents, InputRule::Records, kPathFieldSize, OutputRule::None, 0},
    {ioctl::SetOwnPaths, InputRule::Records, kPathFieldSize, OutputRule::None, 0},
    {ioctl::GetParentPid, InputRule::Fixed, 4, OutputRule::AtLeast, 4},
    {ioctl::GetProcessPath, InputRule::Fixed, 4, OutputRule::AtLeast, kPathFieldSize},
    {ioctl::SetBlockAllExcept, InputRule::Fixed, 4, OutputRule::None, 0},
    {ioctl::GetObjectName, InputRule::Fixed, 4, OutputRule::AtLeast, kPathFieldSize},
    {ioctl::ProcessVerdict, InputRule::Fixed, 8, OutputRule::None, 0},
    {ioctl::SharePermissions, InputRule::Fixed, 4, OutputRule::None, 0},
    {ioctl::ProcessStartVerdict, InputRule::Fixed, 8, OutputRule::None, 0},
};

const CodeSizes* findCode(uint32_t code) {
    for (const CodeSizes& entry : kCodeSizes)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

bool inputFits(const CodeSizes& sizes, uint32_t length) {
    switch (sizes.inputRule) {
    case InputRule::None:
        return length == 0;
    case InputRule::Fixed:
        return length == sizes.inputSize;
    case InputRule::Records:
        return length % sizes.inputSize == 0 && length <= kMaxFrameInput;
    }
    return false;
}

bool outputFits(const CodeSizes& sizes, uint32_t capacity) {
    switch (sizes.outputRule) {
    case OutputRule::None:
        return true;
    case OutputRule::AtLeast:
        return capacity >= sizes.outputSize;
    case OutputRule::Records:
        return capacity % sizes.outputSize == 0;
    }
    return false;
}

bool knownStatus(uint32_t status) {
    return status <= uint32_t(FrameStatus::Failed);
}

} // namespace

std::vector<uint8_t> encodeRequest(const RequestFrame& frame) {
    std::vector<uint8_t> out;
    out.reserve(kFrameHeaderSize + frame.input.size());
    appendU32(out, frame.code);
    appendU32(out, uint32_t(frame.input.size()));
    appendU32(out, frame.outputCapacity);
    out.insert(out.end(), frame.input.begin(), frame.input.end());
    return out;
}

std::vector<uint8_t> encodeReply(const ReplyFrame& frame) {
    std::vector<uint8_t> out;
    out.reserve(kReplyHeaderSize + frame.output.size());
    appendU32(out, uint32_t(frame.status));
    appendU32(out, uint32_t(frame.output.size()));
    out.insert(out.end(), frame.output.begin(), frame.output.end());
    return out;
}

std::optional<size_t> requestFrameSize(std::span<const uint8_t> header) {
    if (header.size() < kFrameHeaderSize)
        return std::nullopt;
    uint32_t inputLength = readU32(header, 4);
    if (inputLength > kMaxFrameInput)
        return std::nullopt;
    return kFrameHeaderSize + size_t(inputLength);
}

std::optional<size_t> replyFrameSize(std::span<const uint8_t> header) {
    if (header.size() < kReplyHeaderSize)
        return std::nullopt;
    if (!knownStatus(readU32(header, 0)))
        return std::nullopt;
    uint32_t outputLength = readU32(header, 4);
    if (outputLength > kMaxFrameInput)
        return std::nullopt;
    return kReplyHeaderSize + size_t(outputLength);
}

std::optional<RequestFrame> decodeRequest(std::span<const uint8_t> bytes) {
    std::optional<size_t> size = requestFrameSize(bytes);
    if (!size || *size != bytes.size())
        return std::nullopt;
    RequestFrame frame;
    frame.code = readU32(bytes, 0);
    frame.outputCapacity = readU32(bytes, 8);
    frame.input.assign(bytes.begin() + kFrameHeaderSize, bytes.end());
    return frame;
}

std::optional<ReplyFrame> decodeReply(std::span<const uint8_t> bytes) {
    std::optional<size_t> size = replyFrameSize(bytes);
    if (!size || *size != bytes.size())
        return std::nullopt;
    ReplyFrame frame;
    frame.status = FrameStatus(readU32(bytes, 0));
    frame.output.assign(bytes.begin() + kReplyHeaderSize, bytes.end());
    return frame;
}

FrameStatus checkRequestSizes(uint32_t code, uint32_t inputLength, uint32_t outputCapacity) {
    const CodeSizes* sizes = findCode(code);
    if (!sizes)
        return FrameStatus::UnknownCode;
    if (!inputFits(*sizes, inputLength) || !outputFits(*sizes, outputCapacity))
        return FrameStatus::BadSize;
    return FrameStatus::Ok;
}

} // namespace hv
