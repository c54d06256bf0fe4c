#pragma once

// One network rule of an application: protocol, port ranges or ICMP types, direction, action, and the
// security levels and zones in which it is active.

#include <cstdint>
#include <string>

namespace hv {

// Rule flags. Bit 0x001 and the bits above 0x400 are unused and stay 0.
inline constexpr uint32_t RF_ALLOW = 0x002; // clear: the rule denies
inline constexpr uint32_t RF_INBOUND = 0x004;
inline constexpr uint32_t RF_OUTBOUND = 0x008;
inline constexpr uint32_t RF_LEVEL_HIGH = 0x010;
inline constexpr uint32_t RF_LEVEL_MEDIUM = 0x020;
inline constexpr uint32_t RF_LEVEL_LOW = 0x040;
inline constexpr uint32_t RF_ZONE_INTERNET = 0x080;
inline constexpr uint32_t RF_ZONE_INTRANET = 0x100;
inline constexpr uint32_t RF_ZONE_TRUSTED = 0x200;
inline constexpr uint32_t RF_ZONE_RESTRICTED = 0x400;
// Every direction, level and zone bit: the templates' flags without RF_ALLOW.
inline constexpr uint32_t RF_ALL_SCOPES = 0x3FC;

inline constexpr uint16_t kProtocolIcmp = 1;
inline constexpr uint16_t kProtocolTcp = 6;
inline constexpr uint16_t kProtocolUdp = 17;

// The longest rule name the stored record keeps, in bytes.
inline constexpr size_t kMaxRuleNameLength = 255;

// A plain value: copying copies every field, id and persistent included.
class CHVAppResource {
public:
    std::string m_name;          // shown in rule lists
    uint16_t m_protocol = 0;     // IP protocol number
    uint16_t m_localPortLow = 0; // inclusive range; TCP and UDP only
    uint16_t m_localPortHigh = 0;
    uint16_t m_remotePortLow = 0; // inclusive range; TCP and UDP only
    uint16_t m_remotePortHigh = 0;
    uint32_t m_icmpTypes = 0; // ICMP only: bit n covers message type n
    uint32_t m_flags = 0;     // RF_* bits
    int32_t m_persistent = 1; // 1: part of the stored rule base; 0: in memory only
    uint32_t m_id = 0;        // identifies the rule among its application's own rules

    bool IsAllow() const { return (m_flags & RF_ALLOW) != 0; }
    // Same protocol, ICMP types and all four port bounds; name and flags do not matter.
    bool SameTraffic(const CHVAppResource& other) const;
    // Same protocol and ICMP types, and both port ranges lie inside `outer`'s ranges (ends included).
    bool CoveredBy(const CHVAppResource& outer) const;
};

} // namespace hv
