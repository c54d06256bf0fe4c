#pragma once

// Rules made from the user's answers: the rule an answered application alert stands for, how it
// joins the rules an application already has, and the allow-all or deny-all pair of an application.

#include "logging/Packet.h"
#include "rules/Apps.h"
#include "rules/Zones.h"

#include <cstdint>

namespace hv {

// The lowest port of the range that stands for "any port an application picks for itself".
inline constexpr uint16_t kUserPortLow = 1024;
inline constexpr uint16_t kUserPortHigh = 65535;

// The rule of an answer to a packet:
// - the packet's protocol; TCP rules hold both directions, others the packet's direction only;
// - active at Low always, and at Medium and High too when the remote address lies outside the
//   current profile's Local intranet list or that zone's level is High;
// - the zone flags of Internet, Local intranet and Trusted, never Restricted;
// - a port that is below 1024 or has a service name is kept as it is, any other port widens to
//   1024-65535, so that an answer covers the application's next connection of the same kind;
// - an ICMP rule covers the packet's message type (without it the rule would cover no type);
// - its name is "Allow " or "Deny ", the protocol text and the ports, from the string table.
CHVAppResource MakeLearnedRule(const CHVPacket& packet, bool allow, bool persistent,
                               const ZoneSettings& zones);

struct LearnedRuleOutcome {
    CHVAppResource* rule = nullptr;  // the rule that now stands for the answer
    bool isNewRule = false;          // no remembered rule for the same traffic was there before
    bool storedRulesChanged = false; // the application's remembered rules are not what they were
};

// Adds the rule to the application. A rule for the same traffic (FindIdenticalRule) that is only
// for this run is replaced. With `merge` set, a remembered one is replaced when the actions differ
// and otherwise widened: both directions when the directions differ, and Medium and High when one of
// the two is active at High and the other is not. Without `merge`, the new rule is appended.
LearnedRuleOutcome MergeLearnedRule(CHVApp& app, const CHVAppResource& rule, bool merge);

// Gives the application the two rules "Allow all TCP/UDP connections" or "Deny all ...", ports
// 0-65535 on both sides, every direction, level and zone, after removing its own rules when `clear`
// is set. Returns whether its remembered rules changed.
bool AddAllOrNothingRules(CHVApp& app, bool persistent, bool allow, bool clear);

} // namespace hv
