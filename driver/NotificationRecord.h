#pragma once

// The 48-byte record the driver returns for each event. The record keeps its bytes as received;
// every field is read from, and written to, its fixed offset:
//
//   0  u64 time (FILETIME, UTC)      8  u8 class (2 process operation, 1 inbound, other outbound)
//   9  u8 type                       10 body
//
//   process operation: 10 u32 PID, 14 u32 allow answer, 18 u32 deny answer, 22..45 six u32 parameters
//   network event:     10..29 IPv4 header (protocol at 19, source address at 22, destination at 26),
//                      30 source port, 32 destination port (network order) or 30 ICMP type,
//                      44 u32 PID the driver attributes the packet to
//   network type 9:    10..47 one SMTP command line, zero-terminated unless it fills all 38 bytes

#include "driver/DeviceProtocol.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hv {

constexpr uint8_t kProcessOperationClass = 2;
constexpr uint8_t kInboundClass = 1;
constexpr uint8_t kSmtpCommandType = 9;
constexpr size_t kParameterCount = 6;
constexpr size_t kSmtpTextSize = 38;

class NotificationRecord {
public:
    NotificationRecord() { m_bytes.fill(0); }
    // Nothing unless `bytes` is exactly one record.
    static std::optional<NotificationRecord> decode(std::span<const uint8_t> bytes);
    const std::array<uint8_t, kNotificationSize>& bytes() const { return m_bytes; }

    uint64_t time() const;
    uint8_t recordClass() const { return m_bytes[8]; }
    uint8_t type() const { return m_bytes[9]; }
    bool isProcessOperation() const { return recordClass() == kProcessOperationClass; }
    bool isInbound() const { return recordClass() == kInboundClass; }

    // Process operation.
    uint32_t pid() const;
    uint32_t allowAnswer() const;
    uint32_t denyAnswer() const;
    // Parameter `index` (0 to 5); 0 for any other index.
    uint32_t parameter(size_t index) const;

    // Network event. Addresses are returned in host order (first octet most significant), ports in
    // host order.
    uint8_t protocol() const { return m_bytes[19]; }
    uint32_t sourceAddress() const;
    uint32_t destinationAddress() const;
    uint16_t sourcePort() const;
    uint16_t destinationPort() const;
    uint8_t icmpType() const { return m_bytes[30]; }
    uint32_t packetPid() const;
    // Network type 9: the SMTP command line.
    std::string smtpText() const;

    // Writers, for the device side that builds records.
    void setTime(uint64_t fileTime);
    void setClass(uint8_t recordClass) { m_bytes[8] = recordClass; }
    void setType(uint8_t type) { m_bytes[9] = type; }
    void setPid(uint32_t pid);
    void setAllowAnswer(uint32_t token);
    void setDenyAnswer(uint32_t token);
    void setParameter(size_t index, uint32_t value); // ignored for an index beyond 5
    // Writes a minimal IPv4 header (version 4, 20 bytes) with these fields.
    void setIpHeader(uint8_t protocol, uint32_t sourceAddress, uint32_t destinationAddress);
    void setPorts(uint16_t sourcePort, uint16_t destinationPort);
    void setIcmpType(uint8_t type) { m_bytes[30] = type; }
    void setPacketPid(uint32_t pid);
    // Writes at most 37 bytes of text and a terminating zero over the whole body.
    void setSmtpText(std::string_view text);

private:
    std::array<uint8_t, kNotificationSize> m_bytes;
};

// Reads a process operation's parameters in order, as the operation's handlers consume them. A read
// beyond the sixth parameter fails and yields 0.
class ParameterReader {
public:
    explicit ParameterReader(const NotificationRecord& record) : m_record(record) {}
    bool next(uint32_t& value);

private:
    const NotificationRecord& m_record;
    size_t m_index = 0; // byte offset from the first parameter
};

} // namespace hv
