// Frames from the other end of the device socket: header sizing and whole-frame decoding of requests
// and replies, and the size check the device applies to each request.

#include "driver/DeviceProtocol.h"

#include <cstddef>
#include <cstdint>

namespace {

void checkRequest(std::span<const uint8_t> bytes) {
    std::optional<size_t> size = hv::requestFrameSize(bytes);
    std::optional<hv::RequestFrame> frame = hv::decodeRequest(bytes);
    if (frame) {
        if (!size || *size != bytes.size() || hv::encodeRequest(*frame).size() != bytes.size())
            __builtin_trap();
        hv::checkRequestSizes(frame->code, uint32_t(frame->input.size()), frame->outputCapacity);
    }
}

void checkReply(std::span<const uint8_t> bytes) {
    std::optional<size_t> size = hv::replyFrameSize(bytes);
    std::optional<hv::ReplyFrame> frame = hv::decodeReply(bytes);
    if (frame && (!size || *size != bytes.size() ||
                  hv::encodeReply(*frame) != std::vector<uint8_t>(bytes.begin(), bytes.end())))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    checkRequest(bytes);
    checkReply(bytes);
    // The same bytes as a header followed by a stream: the announced size must be checked before use.
    if (std::optional<size_t> total = hv::requestFrameSize(bytes); total && *total <= size)
        checkRequest(bytes.first(*total));
    if (std::optional<size_t> total = hv::replyFrameSize(bytes); total && *total <= size)
        checkReply(bytes.first(*total));
    return 0;
}
