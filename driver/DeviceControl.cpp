/*
 * Turns each typed driver operation into a control code with a packed input, and the reply back
 * into a value. Operations that only set something go through send, which keeps just the success
 * flag. Queries go through ask or askText, which also check the reply's length before its bytes
 * are read. Nearly all of them reach the virtual call through control, which passes no descriptor;
 * sharing permissions uses call directly because it may carry one. Nothing is stored here between
 * calls, so a failed call leaves no state to undo.
 */
#include "driver/DeviceControl.h"

#include "driver/TextField.h"
#include "platform/ByteOrder.h"

namespace hv {

namespace {

// Gives the whole input of a 4-byte code, or the first half of an 8-byte one that the caller
// extends with appendU32.
std::vector<uint8_t> u32Bytes(uint32_t value) {
    std::vector<uint8_t> bytes;
    appendU32(bytes, value);
    return bytes;
}

// Port-owner answer: owner PID at 0, second process ID at 4, image path at 20, parent path at 280,
// each path in a 260-byte field.
constexpr size_t kOwnerPidOffset = 0;
constexpr size_t kOwnerSecondPidOffset = 4;
constexpr size_t kOwnerPathOffset = 20;
// 280 is 20 + 260, and 280 + 260 = 540 is kPortOwnerSize, so both path fields lie inside an answer
// that ask has accepted.
constexpr size_t kOwnerParentPathOffset = 280;

} // namespace

bool DeviceControl::send(uint32_t code, std::span<const uint8_t> input) {
    std::optional<ReplyFrame> reply = control(code, input, 0);
    return reply && reply->status == FrameStatus::Ok;
}

bool DeviceControl::sendU32(uint32_t code, uint32_t value) {
    return send(code, u32Bytes(value));
}

std::optional<std::vector<uint8_t>> DeviceControl::ask(uint32_t code, std::span<const uint8_t> input,
                                                       uint32_t size) {
    std::optional<ReplyFrame> reply = control(code, input, size);
    // The exact length check is what lets callers read at fixed offsets without checking bounds
    // again.
    if (!reply || reply->status != FrameStatus::Ok || reply->output.size() != size)
        return std::nullopt;
    // The output is a member of the reply, so without the move it would be copied.
    return std::move(reply->output);
}

std::optional<uint32_t> DeviceControl::askU32(uint32_t code, std::span<const uint8_t> input) {
    std::optional<std::vector<uint8_t>> out = ask(code, input, 4);
    if (!out)
        return std::nullopt;
    return readU32(*out, 0);
}

std::optional<std::string> DeviceControl::askText(uint32_t code, uint32_t value) {
    std::optional<ReplyFrame> reply = control(code, u32Bytes(value), kPathFieldSize);
    // Unlike ask, this accepts a text answer shorter than the full field; only a longer one fails.
    if (!reply || reply->status != FrameStatus::Ok || reply->output.size() > kPathFieldSize)
        return std::nullopt;
    return readTextField(reply->output);
}

std::optional<PortOwner> DeviceControl::queryPortOwner(uint16_t port, PortProtocol protocol,
                                                       uint32_t localAddress) {
    std::vector<uint8_t> input(8);
    // Port and address go in network order, but the protocol between them is little-endian: port
    // 443 over Udp starts 01 BB 01 00.
    writeNetworkU16(input, 0, port);
    writeU16(input, 2, uint16_t(protocol));
    writeNetworkU32(input, 4, localAddress);
    std::optional<std::vector<uint8_t>> out = ask(ioctl::QueryPortOwner, input, kPortOwnerSize);
    if (!out)
        return std::nullopt;
    PortOwner owner;
    owner.pid = readU32(*out, kOwnerPidOffset);
    owner.secondPid = readU32(*out, kOwnerSecondPidOffset);
    owner.path = readTextField(std::span(*out).subspan(kOwnerPathOffset, kPathFieldSize));
    owner.parentPath = readTextField(std::span(*out).subspan(kOwnerParentPathOffset, kPathFieldSize));
    return owner;
}

bool DeviceControl::setSiteTable(std::span<const uint8_t> entries) {
    return send(ioctl::SetSiteTable, entries);
}

std::optional<uint32_t> DeviceControl::getSiteCount() {
    return askU32(ioctl::GetSiteCount, {});
}

std::optional<std::vector<uint8_t>> DeviceControl::getSiteTable() {
    std::optional<uint32_t> count = getSiteCount();
    // Bounds the count before it is multiplied: 67108864 / 9 allows 7456540 entries, so the byte
    // size fits in 32 bits.
    if (!count || *count > kMaxFrameInput / kSiteEntrySize)
        return std::nullopt;
    std::optional<ReplyFrame> reply = control(ioctl::GetSiteTable, {}, uint32_t(*count * kSiteEntrySize));
    // The count came from an earlier call, so a table that has since shrunk is accepted as long as
    // its entries are whole. A count of 0 accepts only an empty output.
    if (!reply || reply->status != FrameStatus::Ok || reply->output.size() % kSiteEntrySize != 0 ||
        reply->output.size() > *count * kSiteEntrySize)
        return std::nullopt;
    return std::move(reply->output);
}

bool DeviceControl::setAppTable(std::span<const uint8_t> records) {
    return send(ioctl::SetAppTable, records);
}

bool DeviceControl::setRuleTable(std::span<const uint8_t> records) {
    return send(ioctl::SetRuleTable, records);
}

bool DeviceControl::setFilterMode(uint32_t mode) {
    return sendU32(ioctl::SetFilterMode, mode);
}

std::optional<uint32_t> DeviceControl::getFilterMode() {
    return askU32(ioctl::GetFilterMode, {});
}

bool DeviceControl::setBlockMail(bool on) {
    return sendU32(ioctl::SetBlockMail, on ? 1 : 0);
}

bool DeviceControl::setBlockAllExcept(bool on) {
    return sendU32(ioctl::SetBlockAllExcept, on ? 1 : 0);
}

bool DeviceControl::setParents(const std::vector<std::string>& paths) {
    return send(ioctl::SetParents, packPathFields(paths));
}

bool DeviceControl::setOwnPaths(const std::vector<std::string>& paths) {
    return send(ioctl::SetOwnPaths, packPathFields(paths));
}

std::optional<uint32_t> DeviceControl::parentPid(uint32_t pid) {
    return askU32(ioctl::GetParentPid, u32Bytes(pid));
}

std::optional<std::string> DeviceControl::processPath(uint32_t pid) {
    return askText(ioctl::GetProcessPath, pid);
}

std::optional<std::string> DeviceControl::objectName(uint32_t objectId) {
    return askText(ioctl::GetObjectName, objectId);
}

bool DeviceControl::processVerdict(uint32_t pid, uint32_t answerToken) {
    std::vector<uint8_t> input = u32Bytes(pid);
    // The process ID must come first, with the token at offset 4.
    appendU32(input, answerToken);
    return send(ioctl::ProcessVerdict, input);
}

bool DeviceControl::processStartVerdict(uint32_t pid, bool allow) {
    std::vector<uint8_t> input = u32Bytes(pid);
    appendU32(input, allow ? 1 : 0);
    return send(ioctl::ProcessStartVerdict, input);
}

bool DeviceControl::sharePermissions(int descriptor) {
    // The flag in the input has to agree with whether a descriptor travels with the request.
    std::vector<uint8_t> input = u32Bytes(descriptor >= 0 ? 1 : 0);
    std::optional<ReplyFrame> reply = call(ioctl::SharePermissions, input, 0, descriptor);
    return reply && reply->status == FrameStatus::Ok;
}

} // namespace hv
