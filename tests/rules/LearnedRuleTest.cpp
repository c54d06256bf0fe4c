// Rules made from answered alerts: ports, directions, levels, zones and names from one packet, and how
// an answer joins the rules an application already has.

#include "rules/LearnedRules.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// Follows one answered packet until it is a rule among those of an application. packetOf builds a
// CHVPacket from a short description, MakeLearnedRule combines it with the answer and the zone
// settings, and MergeLearnedRule puts the resulting CHVAppResource into a CHVApp by replacing,
// widening or appending. The outcome tells the caller which rule now holds and whether the stored
// rules changed. The last tests cover AddAllOrNothingRules, which needs no packet and adds one TCP
// and one UDP rule for all ports.
constexpr uint32_t kLocalNet = 0xC0A80100; // 192.168.1.0/24
constexpr uint32_t kInside = 0xC0A80105;   // 192.168.1.5
constexpr uint32_t kOutside = 0x08080808;  // 8.8.8.8
// Serves both as the expected set of levels and as the mask that picks the level bits out of
// m_flags.
constexpr uint32_t kLmh = RF_LEVEL_LOW | RF_LEVEL_MEDIUM | RF_LEVEL_HIGH;
// The Restricted zone is left out, because a learned rule is expected not to cover it.
constexpr uint32_t kZones = RF_ZONE_INTERNET | RF_ZONE_INTRANET | RF_ZONE_TRUSTED;

struct PacketShape {
    uint8_t protocol;
    bool inbound;
    // Ports as the packet carries them, so for an inbound packet dst is the local port and src the
    // remote one.
    uint16_t src, dst;
    // Bits kKnownSourcePort and kKnownDestinationPort; 0x3 marks both ports as known.
    uint32_t known;
    uint32_t remote; // host order
};

CHVPacket packetOf(const PacketShape& p) {
    CHVPacket packet;
    packet.m_kind = 1;
    packet.m_initiating = 1;
    packet.m_appPath = "C:\\app.exe";
    packet.m_protocol = p.protocol;
    packet.m_inbound = p.inbound ? 1 : 0;
    packet.m_srcPort = p.src;
    packet.m_dstPort = p.dst;
    packet.m_knownPorts = p.known;
    const uint32_t local = 0xC0A80102;
    // Shapes hold addresses in host order and the packet holds them in network order, so both ends
    // are converted here.
    packet.m_srcAddr = networkByteOrder(p.inbound ? p.remote : local);
    packet.m_dstAddr = networkByteOrder(p.inbound ? local : p.remote);
    // This text is copied into the rule's name. Any protocol other than 6 and 17 gets the ICMP
    // text, so a shape for yet another protocol would need its own branch.
    packet.m_protocolText = p.protocol == 6    ? "TCP (6)"
                            : p.protocol == 17 ? "UDP (17)"
                                               : "ICMP (1) Echo Request";
    return packet;
}

ZoneSettings zonesWithLocalNet(int intranetLevel = kLevelLow) {
    ZoneSettings zones;
    // Zone numbers start at 1 and the lists at 0, hence the minus one here and for the levels.
    zones.CurrentSites()[kZoneIntranet - 1].AddAddress({kLocalNet, 0xFFFFFF00});
    ZoneLevels levels = kDefaultLevels;
    levels[kZoneIntranet - 1] = intranetLevel;
    zones.SetLevels(levels);
    return zones;
}

// The packet speaks of source and destination, the expected rule of local and remote. For an
// inbound packet they cross over: source 80 and destination 25 give local 25 and remote 80.
struct LearnCase {
    const char* what;
    PacketShape packet;
    bool allow;
    uint16_t localLow, localHigh, remoteLow, remoteHigh;
    // Direction bits alone; the test adds the allow, level and zone bits, which follow the same
    // pattern in each row.
    uint32_t directions;
    const char* name;
};

// A known port is kept as a single value and an unknown one is widened to 1024-65535: UDP from
// 1500 to 53 with the destination known gives local 1024-65535 and remote 53. The TCP rows get
// both directions, the UDP rows just the packet's own. Names put the sending end first, so inbound
// rows start with the remote ports.
TEST(MakeLearnedRule, PortsDirectionsAndNames) {
    const LearnCase cases[] = {
        {"outbound UDP from an unnamed port to 53",
         {17, false, 1500, 53, kKnownDestinationPort, kOutside},
         false,
         1024,
         65535,
         53,
         53,
         RF_OUTBOUND,
         "Deny UDP (17) from local (1024-65535) to remote (53)"},
        {"outbound TCP, both ports known",
         {6, false, 22, 443, 0x3, kOutside},
         true,
         22,
         22,
         443,
         443,
         RF_INBOUND | RF_OUTBOUND,
         "Allow TCP (6) from local (22) to remote (443)"},
        {"outbound UDP, only the source known",
         {17, false, 123, 40000, kKnownSourcePort, kOutside},
         true,
         123,
         123,
         1024,
         65535,
         RF_OUTBOUND,
         "Allow UDP (17) from local (123) to remote (1024-65535)"},
        {"outbound UDP, neither known",
         {17, false, 40000, 50000, 0, kOutside},
         true,
         1024,
         65535,
         1024,
         65535,
         RF_OUTBOUND,
         "Allow UDP (17) from local (1024-65535) to remote (1024-65535)"},
        {"inbound TCP, both known",
         {6, true, 80, 25, 0x3, kOutside},
         true,
         25,
         25,
         80,
         80,
         RF_INBOUND | RF_OUTBOUND,
         "Allow TCP (6) from remote (80) to local (25)"},
        {"inbound UDP, only the source known",
         {17, true, 53, 40000, kKnownSourcePort, kOutside},
         true,
         1024,
         65535,
         53,
         53,
         RF_INBOUND,
         "Allow UDP (17) from remote (53) to local (1024-65535)"},
        {"inbound UDP, only the destination known",
         {17, true, 40000, 137, kKnownDestinationPort, kOutside},
         false,
         137,
         137,
         1024,
         65535,
         RF_INBOUND,
         "Deny UDP (17) from remote (1024-65535) to local (137)"},
        {"inbound UDP, neither known",
         {17, true, 40000, 50000, 0, kOutside},
         false,
         1024,
         65535,
         1024,
         65535,
         RF_INBOUND,
         "Deny UDP (17) from remote (1024-65535) to local (1024-65535)"},
    };
    const ZoneSettings zones = zonesWithLocalNet();
    for (const auto& c : cases) {
        const CHVAppResource rule = MakeLearnedRule(packetOf(c.packet), c.allow, true, zones);
        EXPECT_EQ(rule.m_protocol, c.packet.protocol) << c.what;
        EXPECT_EQ(rule.m_localPortLow, c.localLow) << c.what;
        EXPECT_EQ(rule.m_localPortHigh, c.localHigh) << c.what;
        EXPECT_EQ(rule.m_remotePortLow, c.remoteLow) << c.what;
        EXPECT_EQ(rule.m_remotePortHigh, c.remoteHigh) << c.what;
        EXPECT_EQ(rule.m_flags, c.directions | (c.allow ? RF_ALLOW : 0) | kLmh | kZones) << c.what;
        EXPECT_EQ(rule.m_name, c.name) << c.what;
        EXPECT_EQ(rule.m_icmpTypes, 0u) << c.what;
        EXPECT_EQ(rule.m_persistent, 1) << c.what;
    }
}

struct LevelCase {
    const char* what;
    bool inbound;
    uint32_t remote;
    int intranetLevel;
    uint32_t levels;
};

// An answer about the local network covers Low alone while that zone is at Low or Medium, in
// either direction. With the zone at High it covers all three levels, as an answer about the
// Internet does.
TEST(MakeLearnedRule, LevelsFollowWhereTheRemoteEndLies) {
    const LevelCase cases[] = {
        {"outbound to the local network", false, kInside, kLevelLow, RF_LEVEL_LOW},
        {"inbound from the local network", true, kInside, kLevelMedium, RF_LEVEL_LOW},
        {"outbound to the Internet", false, kOutside, kLevelLow, kLmh},
        {"inbound from the Internet", true, kOutside, kLevelLow, kLmh},
        {"local network at level High", false, kInside, kLevelHigh, kLmh},
    };
    for (const auto& c : cases) {
        const ZoneSettings zones = zonesWithLocalNet(c.intranetLevel);
        const CHVAppResource rule =
            MakeLearnedRule(packetOf({17, c.inbound, 40000, 40001, 0, c.remote}), true, false, zones);
        EXPECT_EQ(rule.m_flags & kLmh, c.levels) << c.what;
        EXPECT_EQ(rule.m_flags & RF_ZONE_RESTRICTED, 0u) << c.what;
        EXPECT_EQ(rule.m_persistent, 0) << c.what;
    }
}

TEST(MakeLearnedRule, AnIcmpAnswerCoversThePacketsMessageType) {
    CHVPacket packet = packetOf({1, true, 0, 0, 0x3, kOutside});
    packet.m_icmpType = 8;
    const CHVAppResource rule = MakeLearnedRule(packet, true, true, zonesWithLocalNet());
    // The message type becomes a bit number: type 8 gives 1 << 8, which is 0x100.
    EXPECT_EQ(rule.m_icmpTypes, 0x100u);
    EXPECT_EQ(rule.m_flags & (RF_INBOUND | RF_OUTBOUND), RF_INBOUND);
    // Both ports count as known here, so the zeros stay as they are and are not widened to
    // 1024-65535.
    EXPECT_EQ(rule.m_name, "Allow ICMP (1) Echo Request from remote (0) to local (0)");
}

class MergeLearned : public ::testing::Test {
protected:
    // By default the same outbound UDP packet from 1500 to 53, so two answers differ in just what
    // the arguments change. With inbound set, the known 53 becomes the local port.
    CHVAppResource learned(bool allow, bool persistent, bool inbound = false, uint32_t remote = kOutside) {
        return MakeLearnedRule(packetOf({17, inbound, 1500, 53, kKnownDestinationPort, remote}), allow,
                               persistent, zones);
    }
    ZoneSettings zones = zonesWithLocalNet();
    CHVApp app{std::string("C:\\app.exe")};
};

TEST_F(MergeLearned, AllowReplacesARememberedDenyForTheSameTraffic) {
    CHVAppResource deny = learned(false, true);
    deny.m_localPortLow = 1024; // same ports as the answer below
    app.AddRuleCopy(deny);
    const LearnedRuleOutcome outcome = MergeLearnedRule(app, learned(true, true), true);
    ASSERT_EQ(app.RuleCount(), 1);
    // The outcome points at the rule inside the application's own list, not at the answer passed
    // in.
    EXPECT_EQ(outcome.rule, app.m_rules[0].get());
    EXPECT_TRUE(outcome.rule->IsAllow());
    // Taking the place of a remembered rule is a stored change, but it does not count as a new
    // rule.
    EXPECT_FALSE(outcome.isNewRule);
    EXPECT_TRUE(outcome.storedRulesChanged);
}

TEST_F(MergeLearned, ASecondDenyWidensTheRememberedOne) {
    // Remembered: outbound, Low only (answered for the local network).
    const CHVAppResource* stored = app.AddRuleCopy(learned(false, true, false, kInside));
    ASSERT_EQ(stored->m_flags & kLmh, RF_LEVEL_LOW);
    // Now inbound, from the Internet, for the same ports: the same traffic by the rule's measure.
    CHVAppResource answer = learned(false, true, true, kOutside);
    // Inbound, the answer covers local 53 and remote 1024-65535, the reverse of the stored rule.
    // Without the same ports the two would not be the same traffic and there would be nothing to
    // widen.
    answer.m_localPortLow = stored->m_localPortLow;
    answer.m_localPortHigh = stored->m_localPortHigh;
    answer.m_remotePortLow = stored->m_remotePortLow;
    answer.m_remotePortHigh = stored->m_remotePortHigh;
    const LearnedRuleOutcome outcome = MergeLearnedRule(app, answer, true);
    ASSERT_EQ(app.RuleCount(), 1);
    // The same pointer comes back, so the stored rule was widened in place: directions and levels
    // are joined with those of the answer.
    EXPECT_EQ(outcome.rule, stored);
    EXPECT_EQ(stored->m_flags & (RF_INBOUND | RF_OUTBOUND), RF_INBOUND | RF_OUTBOUND);
    EXPECT_EQ(stored->m_flags & kLmh, kLmh);
    EXPECT_FALSE(stored->IsAllow());
    EXPECT_FALSE(outcome.isNewRule);
    EXPECT_TRUE(outcome.storedRulesChanged);
}

TEST_F(MergeLearned, TheSameDenyAgainChangesNothing) {
    const CHVAppResource* stored = app.AddRuleCopy(learned(false, true));
    const uint32_t flags = stored->m_flags;
    const LearnedRuleOutcome outcome = MergeLearnedRule(app, learned(false, true), true);
    EXPECT_EQ(outcome.rule, stored);
    EXPECT_EQ(stored->m_flags, flags);
    // The answer adds no bit that the rule lacks, so the caller has nothing to write.
    EXPECT_FALSE(outcome.storedRulesChanged);
}

TEST_F(MergeLearned, ARuleForThisRunOnlyIsReplacedWhateverTheMerge) {
    for (const bool merge : {true, false}) {
        // Each round starts from a single this-run rule, so the count of 1 below shows a
        // replacement under both merge settings.
        app.ClearRules();
        app.AddRuleCopy(learned(false, false));
        const LearnedRuleOutcome outcome = MergeLearnedRule(app, learned(true, false), merge);
        ASSERT_EQ(app.RuleCount(), 1) << merge;
        EXPECT_TRUE(outcome.rule->IsAllow()) << merge;
        EXPECT_TRUE(outcome.isNewRule) << merge;
        EXPECT_FALSE(outcome.storedRulesChanged) << "nothing remembered was touched";
    }
}

TEST_F(MergeLearned, WithoutMergeARememberedRuleStaysAndTheAnswerIsAppended) {
    app.AddRuleCopy(learned(false, true));
    const LearnedRuleOutcome outcome = MergeLearnedRule(app, learned(true, true), false);
    EXPECT_EQ(app.RuleCount(), 2);
    // isNewRule does not mean that a rule was appended: the count has grown to 2 and the flag is
    // still false.
    EXPECT_FALSE(outcome.isNewRule);
    EXPECT_EQ(outcome.rule, app.m_rules[1].get());
}

TEST(AllOrNothing, TheTwoRulesAndTheirFlags) {
    struct Case {
        bool allow;
        uint32_t flags;
        const char* tcpName;
        const char* udpName;
    };
    // The two flag words differ in bit 0x2 alone, the one that carries the answer.
    const Case cases[] = {{true, 0x3FE, "Allow all TCP connections", "Allow all UDP connections"},
                          {false, 0x3FC, "Deny all TCP connections", "Deny all UDP connections"}};
    for (const auto& c : cases) {
        CHVApp app{std::string("C:\\app.exe")};
        CHVAppResource kept;
        kept.m_protocol = 47;
        app.AddRuleCopy(kept);
        // The arguments say whether to remember the pair, the answer, and whether to clear the
        // application's own rules first. Without clearing, the protocol 47 rule stays at index 0
        // and the pair follows at 1 and 2.
        EXPECT_TRUE(AddAllOrNothingRules(app, true, c.allow, false));
        ASSERT_EQ(app.RuleCount(), 3);
        const CHVAppResource& tcp = *app.m_rules[1];
        const CHVAppResource& udp = *app.m_rules[2];
        EXPECT_EQ(tcp.m_protocol, 6);
        EXPECT_EQ(udp.m_protocol, 17);
        for (const CHVAppResource* r : {&tcp, &udp}) {
            EXPECT_EQ(r->m_flags, c.flags);
            EXPECT_EQ(r->m_localPortLow, 0);
            EXPECT_EQ(r->m_localPortHigh, 65535);
            EXPECT_EQ(r->m_remotePortLow, 0);
            EXPECT_EQ(r->m_remotePortHigh, 65535);
            EXPECT_EQ(r->m_persistent, 1);
        }
        EXPECT_EQ(tcp.m_name, c.tcpName);
        EXPECT_EQ(udp.m_name, c.udpName);
    }
}

TEST(AllOrNothing, ClearRemovesTheOwnRulesAndCountsAsAStoredChange) {
    CHVApp app{std::string("C:\\app.exe")};
    app.AddRuleCopy(CHVAppResource{});
    // Clearing comes first, so one rule becomes two and not three. The pair is for this run only,
    // yet the result is true because a remembered rule went away.
    EXPECT_TRUE(AddAllOrNothingRules(app, false, true, true));
    EXPECT_EQ(app.RuleCount(), 2);
    EXPECT_EQ(app.PersistentRuleCount(), 0);
    EXPECT_FALSE(AddAllOrNothingRules(app, false, false, false)) << "nothing remembered before or after";
}

} // namespace
} // namespace hv
