#pragma once

// The rule and application tables the filter driver consumes, compiled from the rule base.
//
// Rule entry (10 bytes, little-endian), one per compiled rule:
//   +0 group number (low 8 bits of the running group counter)
//   +1 direction bits: 0x1 inbound, 0x2 outbound
//   TCP and UDP: +2 local port low, +4 local port high, +6 remote port low, +8 remote port high
//   other protocols: +2 protocol number (low 8 bits), +3..+5 zero; ICMP: +6 the 32-bit type mask,
//   any other protocol: +6..+9 zero
//
// Application entry (452 bytes):
//   +0   the path, zero-terminated, at most 259 characters (the rest zero)
//   +260 7 zone slots x 6 signed 32-bit rule-table indexes: slots 0-3 are Internet, Local intranet,
//        Trusted and Restricted, slots 4-6 are unused (-2); within a slot TCP allow, TCP deny, UDP
//        allow, UDP deny, other allow, other deny; -2 for an empty group
//   +428 last-write time (FILETIME), +436 file size, +444 eight reserved zero bytes
//
// Every application is followed by a twin entry holding its 8.3 short path, except the first one of
// the collection (normally " System services"), so n applications make 2n - 1 entries.

#include "rules/Apps.h"
#include "rules/Zones.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

inline constexpr size_t kDriverRuleEntrySize = 10;
inline constexpr size_t kDriverAppEntrySize = 452;
inline constexpr size_t kDriverAppPathSize = 260;
inline constexpr int kDriverZoneSlots = 7;
inline constexpr int kUsedZoneSlots = 4;
inline constexpr int kGroupsPerSlot = 6;
inline constexpr int kDriverSlotCount = kDriverZoneSlots * kGroupsPerSlot;
// Each application with rules uses one group number per zone and group.
inline constexpr int kGroupsPerApp = kUsedZoneSlots * kGroupsPerSlot;
// A slot index that names no rule.
inline constexpr int32_t kNoRuleGroup = -2;

inline constexpr uint8_t kDriverInbound = 0x1;
inline constexpr uint8_t kDriverOutbound = 0x2;

enum class ProtocolClass { Tcp, Udp, Other };

// A compiled rule as the driver reads it.
struct DriverRuleEntry {
    uint8_t group = 0;
    uint8_t directions = 0;
    uint16_t protocol = 0; // which layout the entry has; only its low 8 bits travel for other protocols
    uint16_t localPortLow = 0;
    uint16_t localPortHigh = 0;
    uint16_t remotePortLow = 0;
    uint16_t remotePortHigh = 0;
    uint32_t icmpTypes = 0;
    bool operator==(const DriverRuleEntry&) const = default;
};

struct DriverAppEntry {
    std::string path;
    std::array<int32_t, kDriverSlotCount> slots;
    uint64_t lastWriteTime = 0;
    uint64_t fileSize = 0;

    DriverAppEntry() { slots.fill(kNoRuleGroup); }
    // The index of a zone slot's group: zone slot 0-6, group 0-5.
    int32_t& Slot(int zoneSlot, int group) { return slots[size_t(zoneSlot * kGroupsPerSlot + group)]; }
    int32_t Slot(int zoneSlot, int group) const { return slots[size_t(zoneSlot * kGroupsPerSlot + group)]; }
    bool operator==(const DriverAppEntry&) const = default;
};

// The entry of a rule in a group.
DriverRuleEntry MakeRuleEntry(const CHVAppResource& rule, uint8_t group);

void AppendRuleEntry(std::vector<uint8_t>& table, const DriverRuleEntry& entry);
void AppendAppEntry(std::vector<uint8_t>& table, const DriverAppEntry& entry);
// Whole entries only; trailing bytes short of an entry are ignored.
std::vector<DriverAppEntry> DecodeAppTable(std::span<const uint8_t> table);

// The group of an application's effective rules for one zone: the rules whose action, protocol
// class, level (or, at level Custom, the zone flag) match and that have a direction. Appends one
// entry per rule with group number g mod 256 and returns the index of the first, or -2 when no rule
// was taken.
int32_t CompileGroup(const CHVApp& app, uint32_t zoneFlag, int level, ProtocolClass protocolClass, bool allow,
                     uint32_t g, std::vector<uint8_t>& ruleTable);

// The 8.3 short form of a path, empty when the system cannot give one.
using ShortPathFunction = std::function<std::string(std::string_view)>;
ShortPathFunction defaultShortPath();

struct DriverTables {
    std::vector<uint8_t> rules; // kDriverRuleEntrySize bytes per entry
    std::vector<uint8_t> apps;  // kDriverAppEntrySize bytes per entry
};

// Both tables for a collection under the current profile's four zone levels.
DriverTables CompileDriverTables(const CHVApps& apps, const ZoneLevels& levels,
                                 const ShortPathFunction& shortPath);

} // namespace hv
