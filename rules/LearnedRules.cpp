/*
 * Turns an answered packet into a rule and fits that rule into the set an application already
 * holds. MakeLearnedRule builds a fresh rule from small helpers for directions, levels, ports,
 * ICMP types and wording. MergeLearnedRule then looks for a rule on the same traffic and widens
 * it, replaces it or appends the new one. AddAllOrNothingRules skips that search and adds a fixed
 * TCP and UDP pair. Only memory is changed here: the returned flags tell the caller whether the
 * stored rules must be written again.
 */
#include "rules/LearnedRules.h"

#include "platform/StringTable.h"

namespace hv {

namespace {

constexpr uint32_t kAllowPrefixId = 1282; // "Allow "
constexpr uint32_t kDenyPrefixId = 1283;  // "Deny "
constexpr uint32_t kAllowWordId = 1257;   // "Allow"
constexpr uint32_t kDenyWordId = 1256;    // "Deny"
constexpr uint32_t kAllTcpId = 1292;      // " all TCP connections"
constexpr uint32_t kAllUdpId = 1293;      // " all UDP connections"

// The port phrases, by which ports are known, for an inbound and an outbound packet.
struct PortPhrases {
    uint32_t inbound;
    uint32_t outbound;
};
constexpr PortPhrases kBothKnown{1284, 1285};    // " from remote (%d) to local (%d)" / local-remote, s, d
constexpr PortPhrases kSourceKnown{1286, 1287};  // with s
constexpr PortPhrases kDestKnown{1288, 1289};    // with d
// Here the inbound phrase has the higher id, the reverse of the three pairs above.
constexpr PortPhrases kNeitherKnown{1291, 1290}; // no numbers

constexpr uint32_t kAllDirections = RF_INBOUND | RF_OUTBOUND;
constexpr uint32_t kLearnedZones = RF_ZONE_INTERNET | RF_ZONE_INTRANET | RF_ZONE_TRUSTED;
// The two masks differ in a single bit, 0x002; all the other flags are the same for allow and
// deny.
constexpr uint32_t kAllOrNothingAllow = 0x3FE;
constexpr uint32_t kAllOrNothingDeny = 0x3FC;

struct PortRange {
    uint16_t low;
    uint16_t high;
};
constexpr PortRange kUserPorts{kUserPortLow, kUserPortHigh};
PortRange single(uint16_t port) {
    return {port, port};
}

// A UDP packet that came in gives RF_INBOUND alone, so a later outbound one is not covered until
// widen() joins the two directions.
uint32_t directionsOf(const CHVPacket& packet) {
    if (packet.m_protocol == kProtocolTcp)
        return kAllDirections;
    return packet.m_inbound ? RF_INBOUND : RF_OUTBOUND;
}

// The remote end is the source of an inbound packet and the destination of an outbound one. Zone
// numbers start at 1 and the arrays at 0, hence the "- 1". A remote address inside the intranet
// list, with that zone below High, gives a rule for Low only.
uint32_t levelsOf(const CHVPacket& packet, const ZoneSettings& zones) {
    const uint32_t remote = packet.m_inbound ? packet.sourceHostOrder() : packet.destinationHostOrder();
    const bool outsideIntranet = !zones.CurrentSites()[kZoneIntranet - 1].MatchesAddress(remote);
    const bool intranetHigh = zones.GetLevels()[kZoneIntranet - 1] == kLevelHigh;
    if (outsideIntranet || intranetHigh)
        return RF_LEVEL_LOW | RF_LEVEL_MEDIUM | RF_LEVEL_HIGH;
    return RF_LEVEL_LOW;
}

// Source and destination become local and remote according to the direction; a side whose port is
// not known keeps the user range. Example: outbound, source 3012 unknown, destination 80 known
// gives local 1024-65535 and remote 80-80.
void setPorts(CHVAppResource& rule, const CHVPacket& packet) {
    const bool in = packet.m_inbound != 0;
    const uint16_t s = packet.m_srcPort;
    const uint16_t d = packet.m_dstPort;
    const bool sKnown = (packet.m_knownPorts & kKnownSourcePort) != 0;
    const bool dKnown = (packet.m_knownPorts & kKnownDestinationPort) != 0;
    PortRange local = kUserPorts;
    PortRange remote = kUserPorts;
    if (sKnown && dKnown) {
        local = single(in ? d : s);
        remote = single(in ? s : d);
    } else if (sKnown) {
        (in ? remote : local) = single(s);
    } else if (dKnown) {
        (in ? local : remote) = single(d);
    }
    rule.m_localPortLow = local.low;
    rule.m_localPortHigh = local.high;
    rule.m_remotePortLow = remote.low;
    rule.m_remotePortHigh = remote.high;
}

// The numbers go in as source, then destination. The phrases are worded per direction, so the same
// order fits both: an inbound source is the remote port, an outbound source the local one.
std::string portPhrase(const CHVPacket& packet) {
    const bool in = packet.m_inbound != 0;
    const int s = packet.m_srcPort;
    const int d = packet.m_dstPort;
    const bool sKnown = (packet.m_knownPorts & kKnownSourcePort) != 0;
    const bool dKnown = (packet.m_knownPorts & kKnownDestinationPort) != 0;
    if (sKnown && dKnown)
        return formatString(in ? kBothKnown.inbound : kBothKnown.outbound, {s, d});
    if (sKnown)
        return formatString(in ? kSourceKnown.inbound : kSourceKnown.outbound, {s});
    if (dKnown)
        return formatString(in ? kDestKnown.inbound : kDestKnown.outbound, {d});
    return loadString(in ? kNeitherKnown.inbound : kNeitherKnown.outbound);
}

// An ICMP rule names the message types it covers; an answer to an ICMP packet covers that packet's
// type. Without it the rule would cover no type at all and the answer would have no effect.
uint32_t icmpTypesOf(const CHVPacket& packet) {
    // Each type is one bit of a 32-bit mask, so type 8 gives 0x100. Types from 32 up have no bit,
    // and shifting by that much would be undefined.
    if (packet.m_protocol != kProtocolIcmp || packet.m_icmpType >= 32)
        return 0;
    return uint32_t(1) << packet.m_icmpType;
}

// Widens a remembered rule to also cover what the new one covers.
bool widen(CHVAppResource& found, const CHVAppResource& rule) {
    const uint32_t before = found.m_flags;
    // When the directions differ the result is both, even if one side already had both; in that
    // case nothing changes and the function returns false.
    if ((found.m_flags & kAllDirections) != (rule.m_flags & kAllDirections))
        found.m_flags |= kAllDirections;
    // Only a difference at High counts. Two rules that differ at Medium alone are left as they
    // are.
    if ((found.m_flags & RF_LEVEL_HIGH) != (rule.m_flags & RF_LEVEL_HIGH))
        found.m_flags |= RF_LEVEL_MEDIUM | RF_LEVEL_HIGH;
    return found.m_flags != before;
}

CHVAppResource allOrNothingRule(uint16_t protocol, bool persistent, bool allow) {
    CHVAppResource rule;
    rule.m_protocol = protocol;
    rule.m_localPortLow = 0;
    rule.m_localPortHigh = 65535;
    rule.m_remotePortLow = 0;
    rule.m_remotePortHigh = 65535;
    rule.m_icmpTypes = 0;
    rule.m_flags = allow ? kAllOrNothingAllow : kAllOrNothingDeny;
    rule.m_persistent = persistent ? 1 : 0;
    rule.m_name = loadString(allow ? kAllowWordId : kDenyWordId) +
                  loadString(protocol == kProtocolTcp ? kAllTcpId : kAllUdpId);
    return rule;
}

} // namespace

CHVAppResource MakeLearnedRule(const CHVPacket& packet, bool allow, bool persistent,
                               const ZoneSettings& zones) {
    CHVAppResource rule;
    rule.m_protocol = packet.m_protocol;
    rule.m_icmpTypes = icmpTypesOf(packet);
    rule.m_persistent = persistent ? 1 : 0;
    // There is no deny flag: a deny rule is one without RF_ALLOW.
    rule.m_flags = directionsOf(packet) | (allow ? RF_ALLOW : 0) | levelsOf(packet, zones) | kLearnedZones;
    setPorts(rule, packet);
    rule.m_name =
        loadString(allow ? kAllowPrefixId : kDenyPrefixId) + packet.m_protocolText + portPhrase(packet);
    return rule;
}

LearnedRuleOutcome MergeLearnedRule(CHVApp& app, const CHVAppResource& rule, bool merge) {
    LearnedRuleOutcome outcome;
    CHVAppResource* found = app.FindIdenticalRule(rule);
    // Taken before any removal, since `found` must not be used once its rule is gone.
    const bool foundStored = found && found->m_persistent != 0;
    outcome.isNewRule = !foundStored;
    if (merge && foundStored) {
        if (found->IsAllow() == rule.IsAllow()) {
            outcome.storedRulesChanged = widen(*found, rule);
            outcome.rule = found;
            return outcome;
        }
        app.RemoveRuleById(found->m_id);
        // True even when the new rule is for this run only, because a remembered rule has just
        // been removed and the stored set must lose it too.
        outcome.storedRulesChanged = true;
    } else if (found && !foundStored) {
        app.RemoveRuleById(found->m_id);
    }
    // Also reached without `merge` when a remembered rule was found: that rule stays and the new
    // one joins it.
    outcome.rule = app.AddRuleCopy(rule);
    outcome.storedRulesChanged = outcome.storedRulesChanged || rule.m_persistent != 0;
    return outcome;
}

bool AddAllOrNothingRules(CHVApp& app, bool persistent, bool allow, bool clear) {
    // Must be read before ClearRules, which would leave nothing to count. A pair for this run only
    // that clears two remembered rules still returns true.
    const bool hadStored = app.PersistentRuleCount() > 0;
    if (clear)
        app.ClearRules();
    app.AddRuleCopy(allOrNothingRule(kProtocolTcp, persistent, allow));
    app.AddRuleCopy(allOrNothingRule(kProtocolUdp, persistent, allow));
    return persistent || (clear && hadStored);
}

} // namespace hv
