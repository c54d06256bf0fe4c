/*
 * Turns the rule base into two flat byte tables: one of compiled rules, one of applications whose
 * slots hold indexes into the first. CompileDriverTables walks the applications in order and has
 * compileApp fill an entry's slots zone by zone; CompileGroup picks the matching rules for each
 * slot and appends them to the shared rule table. One group counter runs through the whole
 * compilation. The Append functions fix the byte layout, and DecodeAppTable reads application
 * entries back. The slot indexes hold only for the rule table built in the same pass, so the two
 * tables belong together.
 */
#include "rules/DriverTables.h"

#include "driver/DeviceProtocol.h"
#include "platform/ByteOrder.h"
#include "platform/ShortNames.h"

#include <algorithm>

namespace hv {

namespace {

// The protocol and ICMP offsets overlap the port offsets on purpose: bytes 2 to 9 hold either four
// ports or a protocol number and type mask, depending on the protocol.
constexpr size_t kGroupOffset = 0;
constexpr size_t kDirectionOffset = 1;
constexpr size_t kLocalLowOffset = 2;
constexpr size_t kLocalHighOffset = 4;
constexpr size_t kRemoteLowOffset = 6;
constexpr size_t kRemoteHighOffset = 8;
constexpr size_t kProtocolOffset = 2;
constexpr size_t kIcmpTypesOffset = 6;

constexpr size_t kPathOffset = 0;
// The 7 x 6 slots of 4 bytes take 168 bytes, so they end at 260 + 168 = 428, where the last-write
// time starts. A change to the slot counts moves every later offset and the entry size.
constexpr size_t kSlotsOffset = 260;
constexpr size_t kLastWriteOffset = 428;
constexpr size_t kFileSizeOffset = 436;

// Indexed by zone slot, in step with the zone levels: compileApp uses one index for both arrays
// and for the slot it fills.
constexpr std::array<uint32_t, kUsedZoneSlots> kZoneFlags{RF_ZONE_INTERNET, RF_ZONE_INTRANET, RF_ZONE_TRUSTED,
                                                          RF_ZONE_RESTRICTED};

bool isPortProtocol(uint16_t protocol) {
    return protocol == kProtocolTcp || protocol == kProtocolUdp;
}

bool inClass(uint16_t protocol, ProtocolClass protocolClass) {
    switch (protocolClass) {
    case ProtocolClass::Tcp:
        return protocol == kProtocolTcp;
    case ProtocolClass::Udp:
        return protocol == kProtocolUdp;
    case ProtocolClass::Other:
        return !isPortProtocol(protocol);
    }
    return false;
}

// The zone flag counts only at level Custom. At the fixed levels a rule is chosen by its level bit
// alone, so two zones set to the same fixed level get the same rules.
bool activeAtLevel(uint32_t flags, int level, uint32_t zoneFlag) {
    switch (level) {
    case kLevelLow:
        return (flags & RF_LEVEL_LOW) != 0;
    case kLevelMedium:
        return (flags & RF_LEVEL_MEDIUM) != 0;
    case kLevelHigh:
        return (flags & RF_LEVEL_HIGH) != 0;
    case kLevelCustom:
        return (flags & zoneFlag) != 0;
    default:
        return true; // a level the settings do not know applies no level test
    }
}

// A rule with neither direction bit is left out here, so no compiled entry has an empty direction
// byte.
bool takenInGroup(const CHVAppResource& rule, uint32_t zoneFlag, int level, ProtocolClass protocolClass,
                  bool allow) {
    return rule.IsAllow() == allow && inClass(rule.m_protocol, protocolClass) &&
           activeAtLevel(rule.m_flags, level, zoneFlag) && (rule.m_flags & (RF_INBOUND | RF_OUTBOUND)) != 0;
}

// The six groups of one zone, in slot order.
struct GroupKind {
    ProtocolClass protocolClass;
    bool allow;
};
// The position in this array is the group index within a zone slot, so reordering it changes the
// meaning of the slots in the table.
constexpr std::array<GroupKind, kGroupsPerSlot> kGroupKinds{{{ProtocolClass::Tcp, true},
                                                             {ProtocolClass::Tcp, false},
                                                             {ProtocolClass::Udp, true},
                                                             {ProtocolClass::Udp, false},
                                                             {ProtocolClass::Other, true},
                                                             {ProtocolClass::Other, false}}};

void compileApp(const CHVApp& app, const ZoneLevels& levels, uint32_t& g, std::vector<uint8_t>& rules,
                DriverAppEntry& entry) {
    for (int zone = 0; zone < kUsedZoneSlots; ++zone) {
        for (int group = 0; group < kGroupsPerSlot; ++group) {
            const GroupKind kind = kGroupKinds[size_t(group)];
            entry.Slot(zone, group) = CompileGroup(app, kZoneFlags[size_t(zone)], levels[size_t(zone)],
                                                   kind.protocolClass, kind.allow, g, rules);
            // The counter advances for empty groups too, so an application with rules always uses
            // 24 numbers. The second such application starts at 24, and its zone 1, group 2 gets
            // 24 + 6 + 2 = 32.
            ++g;
        }
    }
}

} // namespace

// Fields that do not apply to the rule's protocol stay 0, so entries that differ only in ignored
// ports or ICMP types compare equal.
DriverRuleEntry MakeRuleEntry(const CHVAppResource& rule, uint8_t group) {
    DriverRuleEntry entry;
    entry.group = group;
    entry.directions = uint8_t(((rule.m_flags & RF_INBOUND) ? kDriverInbound : 0) |
                               ((rule.m_flags & RF_OUTBOUND) ? kDriverOutbound : 0));
    entry.protocol = rule.m_protocol;
    if (isPortProtocol(rule.m_protocol)) {
        entry.localPortLow = rule.m_localPortLow;
        entry.localPortHigh = rule.m_localPortHigh;
        entry.remotePortLow = rule.m_remotePortLow;
        entry.remotePortHigh = rule.m_remotePortHigh;
    } else if (rule.m_protocol == kProtocolIcmp) {
        entry.icmpTypes = rule.m_icmpTypes;
    }
    return entry;
}

void AppendRuleEntry(std::vector<uint8_t>& table, const DriverRuleEntry& entry) {
    const size_t at = table.size();
    // The new bytes are zeroed, which supplies the zero filler of the layout. The span is taken
    // only after the resize, since growing the vector may move its storage.
    table.resize(at + kDriverRuleEntrySize, 0);
    std::span<uint8_t> b(table.data() + at, kDriverRuleEntrySize);
    b[kGroupOffset] = entry.group;
    b[kDirectionOffset] = entry.directions;
    if (isPortProtocol(entry.protocol)) {
        writeU16(b, kLocalLowOffset, entry.localPortLow);
        writeU16(b, kLocalHighOffset, entry.localPortHigh);
        writeU16(b, kRemoteLowOffset, entry.remotePortLow);
        writeU16(b, kRemoteHighOffset, entry.remotePortHigh);
        // Leaving here keeps the protocol byte from overwriting the low byte of the local port at
        // the same offset.
        return;
    }
    b[kProtocolOffset] = uint8_t(entry.protocol);
    if (entry.protocol == kProtocolIcmp)
        writeU32(b, kIcmpTypesOffset, entry.icmpTypes);
}

void AppendAppEntry(std::vector<uint8_t>& table, const DriverAppEntry& entry) {
    const size_t at = table.size();
    table.resize(at + kDriverAppEntrySize, 0);
    std::span<uint8_t> b(table.data() + at, kDriverAppEntrySize);
    // A longer path is cut to 259 characters, so that at least one of the zeros from the resize
    // remains as terminator.
    const size_t pathLength = std::min(entry.path.size(), kDriverAppPathSize - 1);
    std::copy_n(entry.path.begin(), pathLength, b.begin() + kPathOffset);
    for (size_t i = 0; i < entry.slots.size(); ++i)
        writeU32(b, kSlotsOffset + 4 * i, uint32_t(entry.slots[i]));
    writeU64(b, kLastWriteOffset, entry.lastWriteTime);
    writeU64(b, kFileSizeOffset, entry.fileSize);
}

std::vector<DriverAppEntry> DecodeAppTable(std::span<const uint8_t> table) {
    std::vector<DriverAppEntry> entries;
    for (size_t at = 0; at + kDriverAppEntrySize <= table.size(); at += kDriverAppEntrySize) {
        const auto b = table.subspan(at, kDriverAppEntrySize);
        DriverAppEntry entry;
        const auto path = b.subspan(kPathOffset, kDriverAppPathSize);
        // The path ends at the first zero; a field without one yields all 260 bytes.
        entry.path.assign(path.begin(), std::find(path.begin(), path.end(), uint8_t(0)));
        for (size_t i = 0; i < entry.slots.size(); ++i)
            entry.slots[i] = int32_t(readU32(b, kSlotsOffset + 4 * i));
        entry.lastWriteTime = readU64(b, kLastWriteOffset);
        entry.fileSize = readU64(b, kFileSizeOffset);
        entries.push_back(entry);
    }
    return entries;
}

int32_t CompileGroup(const CHVApp& app, uint32_t zoneFlag, int level, ProtocolClass protocolClass, bool allow,
                     uint32_t g, std::vector<uint8_t>& ruleTable) {
    // The index is taken before the first append: with 30 bytes in the table, the group starts at
    // entry 3. The group's rules follow one another in the table and share one number, which wraps
    // at 256, so group 256 is written as 0.
    int32_t first = kNoRuleGroup;
    for (const auto& rule : app.EffectiveRules()) {
        if (!takenInGroup(*rule, zoneFlag, level, protocolClass, allow))
            continue;
        if (first == kNoRuleGroup)
            first = int32_t(ruleTable.size() / kDriverRuleEntrySize);
        AppendRuleEntry(ruleTable, MakeRuleEntry(*rule, uint8_t(g % 256)));
    }
    return first;
}

ShortPathFunction defaultShortPath() {
    return [](std::string_view path) { return shortPathName(path).value_or(std::string()); };
}

DriverTables CompileDriverTables(const CHVApps& apps, const ZoneLevels& levels,
                                 const ShortPathFunction& shortPath) {
    DriverTables tables;
    // Besides saving work, this protects the reservation below: with no applications, 2 * 0 - 1
    // would wrap to a huge unsigned size.
    if (apps.Empty())
        return tables;
    tables.apps.reserve((2 * apps.Count() - 1) * kDriverAppEntrySize);
    uint32_t g = 0;
    bool first = true;
    for (const auto& app : apps) {
        DriverAppEntry entry;
        entry.path = app->m_path;
        entry.lastWriteTime = app->m_lastWriteTime;
        entry.fileSize = app->m_fileSize;
        // An application without own rules sends none, whatever its mode: not even its templates.
        if (app->RuleCount() > 0)
            compileApp(*app, levels, g, tables.rules, entry);
        // The twin reuses the same entry with only its path replaced, so both point to the same
        // compiled rules and no rule is written twice. If there is no short path, the twin is
        // still appended with an empty path, which keeps the count at 2n - 1: three applications
        // give five entries.
        AppendAppEntry(tables.apps, entry);
        if (!first) {
            entry.path = shortPath ? shortPath(app->m_path) : std::string();
            AppendAppEntry(tables.apps, entry);
        }
        first = false;
    }
    return tables;
}

} // namespace hv
