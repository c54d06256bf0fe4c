/*
 * Applies one request to DriverState and wraps the outcome in a reply frame. Setters reply without
 * output, while getters copy state into it. An empty optional differs from a Failed frame, which
 * means that the code was recognised but its value or descriptor was refused.
 */
#include "filterdriver/DriverRequests.h"

#include "platform/ByteOrder.h"

#include <algorithm>

namespace hv::filterdriver {

namespace {

ReplyFrame u32Reply(uint32_t value) {
    ReplyFrame reply;
    appendU32(reply.output, value);
    return reply;
}

ReplyFrame share(DriverState& state, const std::vector<uint8_t>& in, int descriptor) {
    // A zero word withdraws the shared block, and the descriptor is not looked at.
    if (readU32(in, 0) == 0) {
        state.sharePermissions(nullptr);
        return {};
    }
    auto block = PermissionBlock::map(descriptor);
    // Returning before the state is touched keeps the previously shared block when mapping fails.
    if (!block)
        return {FrameStatus::Failed, {}};
    state.sharePermissions(std::move(block));
    return {};
}

} // namespace

std::optional<ReplyFrame> answerStateRequest(DriverState& state, const RequestFrame& request,
                                             int descriptor) {
    const std::vector<uint8_t>& in = request.input;
    switch (request.code) {
    case ioctl::SetSiteTable:
        state.setSiteTable(in);
        return ReplyFrame{};
    case ioctl::GetSiteCount:
        return u32Reply(state.siteCount());
    case ioctl::GetSiteTable: {
        std::vector<uint8_t> table = state.heldSiteTable();
        // Only whole entries that fit are returned: with nine-byte entries, a capacity of 30 gives
        // 30 / 9 * 9 = 27 bytes. The min keeps resize from zero-padding a shorter table.
        table.resize(
            std::min<size_t>(table.size(), request.outputCapacity / kSiteEntrySize * kSiteEntrySize));
        return ReplyFrame{FrameStatus::Ok, std::move(table)};
    }
    case ioctl::SetAppTable:
        state.setAppTable(in);
        return ReplyFrame{};
    case ioctl::SetRuleTable:
        state.setRuleTable(in);
        return ReplyFrame{};
    case ioctl::SetFilterMode:
        // setMode stores any value, so the range is enforced here: 3 passes, 4 fails and leaves
        // the mode unchanged.
        if (readU32(in, 0) > kMaxFilterMode)
            return ReplyFrame{FrameStatus::Failed, {}};
        state.setMode(readU32(in, 0));
        return ReplyFrame{};
    case ioctl::GetFilterMode:
        return u32Reply(state.mode());
    case ioctl::SetBlockMail:
        state.setBlockMail(readU32(in, 0) != 0);
        return ReplyFrame{};
    case ioctl::SetParents:
        state.setParents(in);
        return ReplyFrame{};
    case ioctl::SetOwnPaths:
        state.setOwnPaths(in);
        return ReplyFrame{};
    case ioctl::SetBlockAllExcept:
        state.setBlockAllExcept(readU32(in, 0) != 0);
        return ReplyFrame{};
    case ioctl::SharePermissions:
        return share(state, in, descriptor);
    default:
        return std::nullopt;
    }
}

} // namespace hv::filterdriver
