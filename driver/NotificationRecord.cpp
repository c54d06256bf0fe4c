/*
 * Reads and builds driver event records directly in one fixed byte array, so nothing is parsed
 * ahead and a setter's value is visible to the matching getter at once. The bytes from offset 10
 * on are shared by three overlapping layouts: process operation, IP packet and SMTP text. No
 * accessor checks which layout applies, so the caller must look at the class and type first.
 * ParameterReader walks the parameters of the process layout through parameter().
 */
#include "driver/NotificationRecord.h"

#include "driver/TextField.h"
#include "platform/ByteOrder.h"

#include <algorithm>

namespace hv {

namespace {

constexpr size_t kTimeOffset = 0;
// The PID, the IP header and the SMTP text all begin at byte 10, so writing one layout overwrites
// fields of the others.
constexpr size_t kPidOffset = 10;
constexpr size_t kAllowOffset = 14;
constexpr size_t kDenyOffset = 18;
constexpr size_t kParameterOffset = 22;
constexpr size_t kIpHeaderOffset = 10;
constexpr size_t kIpHeaderSize = 20;
constexpr size_t kProtocolOffset = 19;
constexpr size_t kSourceAddressOffset = 22;
constexpr size_t kDestinationAddressOffset = 26;
constexpr size_t kSourcePortOffset = 30;
constexpr size_t kDestinationPortOffset = 32;
constexpr size_t kPacketPidOffset = 44;
constexpr size_t kSmtpOffset = 10;

} // namespace

std::optional<NotificationRecord> NotificationRecord::decode(std::span<const uint8_t> bytes) {
    // This is the only length check: every accessor afterwards relies on the array having its full
    // size. A longer buffer is refused too, so several records in one buffer must be split by the
    // caller.
    if (bytes.size() != kNotificationSize)
        return std::nullopt;
    NotificationRecord record;
    // The bytes are copied, so the record stays valid after the receive buffer is reused.
    std::copy(bytes.begin(), bytes.end(), record.m_bytes.begin());
    return record;
}

uint64_t NotificationRecord::time() const {
    return readU64(m_bytes, kTimeOffset);
}

uint32_t NotificationRecord::pid() const {
    return readU32(m_bytes, kPidOffset);
}
uint32_t NotificationRecord::allowAnswer() const {
    return readU32(m_bytes, kAllowOffset);
}
uint32_t NotificationRecord::denyAnswer() const {
    return readU32(m_bytes, kDenyOffset);
}

uint32_t NotificationRecord::parameter(size_t index) const {
    if (index >= kParameterCount)
        return 0;
    // Index 5 gives 22 + 20 = 42, so the last parameter fills bytes 42 to 45 and overlaps the
    // packet PID at 44.
    return readU32(m_bytes, kParameterOffset + 4 * index);
}

uint32_t NotificationRecord::sourceAddress() const {
    // Packet fields are in network order, unlike the driver's own integers, hence the separate
    // read helpers.
    return readNetworkU32(m_bytes, kSourceAddressOffset);
}
uint32_t NotificationRecord::destinationAddress() const {
    return readNetworkU32(m_bytes, kDestinationAddressOffset);
}

uint16_t NotificationRecord::sourcePort() const {
    return readNetworkU16(m_bytes, kSourcePortOffset);
}

uint16_t NotificationRecord::destinationPort() const {
    return readNetworkU16(m_bytes, kDestinationPortOffset);
}

uint32_t NotificationRecord::packetPid() const {
    return readU32(m_bytes, kPacketPidOffset);
}

std::string NotificationRecord::smtpText() const {
    return readTextField(std::span(m_bytes).subspan(kSmtpOffset, kSmtpTextSize));
}

void NotificationRecord::setTime(uint64_t fileTime) {
    writeU64(m_bytes, kTimeOffset, fileTime);
}

void NotificationRecord::setPid(uint32_t pid) {
    writeU32(m_bytes, kPidOffset, pid);
}
void NotificationRecord::setAllowAnswer(uint32_t token) {
    writeU32(m_bytes, kAllowOffset, token);
}
void NotificationRecord::setDenyAnswer(uint32_t token) {
    writeU32(m_bytes, kDenyOffset, token);
}

void NotificationRecord::setParameter(size_t index, uint32_t value) {
    if (index < kParameterCount)
        writeU32(m_bytes, kParameterOffset + 4 * index, value);
}

void NotificationRecord::setIpHeader(uint8_t protocol, uint32_t sourceAddress, uint32_t destinationAddress) {
    // Clears bytes 10 to 29 only, so ports and packet PID survive. Header fields not set below,
    // the checksum among them, stay zero.
    std::fill_n(m_bytes.begin() + kIpHeaderOffset, kIpHeaderSize, uint8_t(0));
    m_bytes[kIpHeaderOffset] = 0x45;    // version 4, five 32-bit words of header
    // The length is a 16-bit big-endian field; its high byte at +2 was just zeroed, so this low
    // byte alone makes 40.
    m_bytes[kIpHeaderOffset + 3] = 40;  // total length: a bare header plus 20 transport bytes
    m_bytes[kIpHeaderOffset + 8] = 128; // time to live
    m_bytes[kProtocolOffset] = protocol;
    writeNetworkU32(m_bytes, kSourceAddressOffset, sourceAddress);
    writeNetworkU32(m_bytes, kDestinationAddressOffset, destinationAddress);
}

void NotificationRecord::setPorts(uint16_t sourcePort, uint16_t destinationPort) {
    writeNetworkU16(m_bytes, kSourcePortOffset, sourcePort);
    writeNetworkU16(m_bytes, kDestinationPortOffset, destinationPort);
}

void NotificationRecord::setPacketPid(uint32_t pid) {
    writeU32(m_bytes, kPacketPidOffset, pid);
}

void NotificationRecord::setSmtpText(std::string_view text) {
    // The field spans bytes 10 to 47, and the zero padding wipes whatever another layout had
    // stored there.
    writeTextField(std::span(m_bytes).subspan(kSmtpOffset, kSmtpTextSize), text);
}

bool ParameterReader::next(uint32_t& value) {
    // The index moves in steps of 4 and stops at 24, after six reads. A failed read does not
    // advance it, so further calls keep failing.
    if (m_index >= 4 * kParameterCount) {
        value = 0;
        return false;
    }
    value = m_record.parameter(m_index / 4);
    m_index += 4;
    return true;
}

} // namespace hv
