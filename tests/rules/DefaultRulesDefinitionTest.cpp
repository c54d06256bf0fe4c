/*
 * Checks how one line of default rule text becomes a StoredRule. A definition is read from left to
 * right as protocol, action and direction, then two port ranges for TCP and UDP, one hexadecimal
 * mask for ICMP or nothing for other protocols, and last the levels. A table of cases feeds
 * parseRuleDefinition and compares the whole record, so fields that should have stayed 0 are
 * checked too. The tests after it cover parseRuleLine, which splits off the name at the first
 * equals sign, applies the length limits and passes the rest on as a definition.
 */
#include "rules/RuleDefinition.h"

#include <gtest/gtest.h>
#include <string>

namespace hv {
namespace {

// The definition alone carries no name, so an empty name in the expected record lets the two be
// compared as a whole.
struct DefinitionCase {
    const char* what;
    const char* definition;
    StoredRule expected; // name left empty
};

// Ports and mask are optional because many protocols have none. The mask comes last, so an ICMP
// row passes four zeros for the ports before it.
StoredRule rule(uint16_t protocol, uint32_t flags, uint16_t localLow = 0, uint16_t localHigh = 0,
                uint16_t remoteLow = 0, uint16_t remoteHigh = 0, uint32_t icmp = 0) {
    StoredRule r;
    r.protocol = protocol;
    r.flags = flags;
    r.localPortLow = localLow;
    r.localPortHigh = localHigh;
    r.remotePortLow = remoteLow;
    r.remotePortHigh = remoteHigh;
    r.icmpTypes = icmp;
    return r;
}

// The flags for the letters L, M and H together; their order in the text makes no difference.
constexpr uint32_t LMH = RF_LEVEL_LOW | RF_LEVEL_MEDIUM | RF_LEVEL_HIGH;
constexpr uint32_t IO = RF_INBOUND | RF_OUTBOUND;

class RuleDefinitionTest : public testing::TestWithParam<DefinitionCase> {};

// A number, range or mask that does not fit ends the reading, and what was read before it is kept.
// For "6 A O 1024 -65535 80-80 LMH" that leaves protocol, action, direction and the low port 1024;
// the high port, the remote range and the levels stay 0. Unknown letters do not end it: they set
// no flag and the next field is still read.
TEST_P(RuleDefinitionTest, ParsesLikeItsFormat) {
    const DefinitionCase& c = GetParam();
    EXPECT_EQ(parseRuleDefinition(c.definition), c.expected) << c.what << ": " << c.definition;
}

// Numbers out of range are refused, never cut to size. Protocol 262 would become 6, TCP, if only
// its low eight bits were kept, and the mask 1FFFFFFFF would become a full 32-bit mask. A
// direction or level word may have up to 9 characters; a direction word of 10 sets no flags, but
// the ports and levels after it are still read. The action defaults to allow only once a protocol
// number was read, so an empty definition has no flags at all.
INSTANTIATE_TEST_SUITE_P(
    Formats, RuleDefinitionTest,
    testing::Values(
        DefinitionCase{"outbound web", "6 A O 1024-65535 80-80 LMH",
                       rule(6, RF_ALLOW | RF_OUTBOUND | LMH, 1024, 65535, 80, 80)},
        DefinitionCase{"UDP both ways", "17 A IO 53-53 53-53 LMH",
                       rule(17, RF_ALLOW | IO | LMH, 53, 53, 53, 53)},
        DefinitionCase{"ICMP deny echo request at High", "1 D I 100 H",
                       rule(1, RF_INBOUND | RF_LEVEL_HIGH, 0, 0, 0, 0, 0x100)},
        DefinitionCase{"ICMP mask with 0x prefix", "1 A O 0x101 LM",
                       rule(1, RF_ALLOW | RF_OUTBOUND | RF_LEVEL_LOW | RF_LEVEL_MEDIUM, 0, 0, 0, 0, 0x101)},
        DefinitionCase{"ICMP full mask", "1 A IO FFFFFFFF L",
                       rule(1, RF_ALLOW | IO | RF_LEVEL_LOW, 0, 0, 0, 0, 0xFFFFFFFFu)},
        DefinitionCase{"GRE has no ports", "47 A O LMH", rule(47, RF_ALLOW | RF_OUTBOUND | LMH)},
        DefinitionCase{"IGMP inbound deny", "2 D I M", rule(2, RF_INBOUND | RF_LEVEL_MEDIUM)},
        DefinitionCase{"letters in any order", "6 A OI 1-2 3-4 HLM",
                       rule(6, RF_ALLOW | IO | LMH, 1, 2, 3, 4)},
        DefinitionCase{"lower-case letters count for nothing", "6 a io 1-2 3-4 lmh", rule(6, 0, 1, 2, 3, 4)},
        DefinitionCase{"any other action letter denies", "17 X O 0-65535 0-65535 L",
                       rule(17, RF_OUTBOUND | RF_LEVEL_LOW, 0, 65535, 0, 65535)},
        DefinitionCase{"extra blanks between fields", "  6\tA   O  1024-65535   80-80   H ",
                       rule(6, RF_ALLOW | RF_OUTBOUND | RF_LEVEL_HIGH, 1024, 65535, 80, 80)},
        DefinitionCase{"protocol only: action defaults to allow", "6", rule(6, RF_ALLOW)},
        DefinitionCase{"empty definition", "", rule(0, 0)},
        DefinitionCase{"no protocol number", "TCP A O 1-2 3-4 L", rule(0, 0)},
        DefinitionCase{"levels missing", "6 A O 1-2 3-4", rule(6, RF_ALLOW | RF_OUTBOUND, 1, 2, 3, 4)},
        DefinitionCase{"blank inside a range ends the reading", "6 A O 1024 -65535 80-80 LMH",
                       rule(6, RF_ALLOW | RF_OUTBOUND, 1024)},
        DefinitionCase{"remote range missing", "6 A O 1024-65535 LMH",
                       rule(6, RF_ALLOW | RF_OUTBOUND, 1024, 65535)},
        DefinitionCase{"single port is no range", "6 A O 80 80-80 LMH", rule(6, RF_ALLOW | RF_OUTBOUND, 80)},
        DefinitionCase{"port above 65535 is a mismatch", "6 A O 1024-65536 80-80 LMH",
                       rule(6, RF_ALLOW | RF_OUTBOUND, 1024)},
        DefinitionCase{"huge port is a mismatch", "6 A O 99999999999999999999-1 80-80 LMH",
                       rule(6, RF_ALLOW | RF_OUTBOUND)},
        DefinitionCase{"negative port is a mismatch", "17 A O -1-5 80-80 LMH",
                       rule(17, RF_ALLOW | RF_OUTBOUND)},
        DefinitionCase{"protocol above 255 is a mismatch", "262 A O 1-2 3-4 LMH", rule(0, 0)},
        DefinitionCase{"ICMP mask beyond 32 bits", "1 A I 1FFFFFFFF LMH", rule(1, RF_ALLOW | RF_INBOUND)},
        DefinitionCase{"ICMP mask not hexadecimal", "1 A I zz LMH", rule(1, RF_ALLOW | RF_INBOUND)},
        DefinitionCase{"direction word over 9 characters not taken", "6 A IOIOIOIOIO 1-2 3-4 H",
                       rule(6, RF_ALLOW | RF_LEVEL_HIGH, 1, 2, 3, 4)},
        DefinitionCase{"direction word of 9 characters taken", "6 A IOIOIOIOI 1-2 3-4 H",
                       rule(6, RF_ALLOW | IO | RF_LEVEL_HIGH, 1, 2, 3, 4)},
        DefinitionCase{"level word over 9 characters not taken", "47 A I LMHLMHLMHL",
                       rule(47, RF_ALLOW | RF_INBOUND)},
        DefinitionCase{"zone letters set no zone flags", "47 A IO LMHIRTZ", rule(47, RF_ALLOW | IO | LMH)}));

TEST(RuleLineTest, NameIsTheTextBeforeTheFirstEquals) {
    const auto r = parseRuleLine("Web=6 A O 1024-65535 80-80 LMH");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "Web");
    EXPECT_EQ(r->protocol, 6);
    EXPECT_EQ(r->remotePortLow, 80);

    // The definition here is "b=17 A O 1-2 3-4 L". It does not begin with a number, so the
    // protocol stays 0, yet the line still counts as a rule.
    const auto second = parseRuleLine("a=b=17 A O 1-2 3-4 L");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, "a");
    EXPECT_EQ(second->protocol, 0) << "the definition starts after the first '='";
}

// Without an equals sign the result is empty rather than a blank rule, which lets a caller tell
// the other kinds of line in a section, such as parent decisions, from rules.
TEST(RuleLineTest, LinesWithoutEqualsAreNoRules) {
    EXPECT_FALSE(parseRuleLine("Parent Allowed"));
    EXPECT_FALSE(parseRuleLine("Process Monitor 1 0 1"));
    EXPECT_FALSE(parseRuleLine(""));
}

TEST(RuleLineTest, LineLimitIs259Characters) {
    const std::string definition = "=6 A O 1024-65535 80-80 LMH";
    // The definition has 27 characters, so the name is filled up with 232 to reach 259. That is
    // below the limit for names, so only the line limit is tested here.
    const std::string atLimit = std::string(kDefaultRuleLineLimit - definition.size(), 'n') + definition;
    ASSERT_EQ(atLimit.size(), 259u);
    const auto kept = parseRuleLine(atLimit);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->remotePortHigh, 80);

    // One character more: skipped whole rather than cut into a different rule.
    EXPECT_FALSE(parseRuleLine("n" + atLimit));
}

// The two limits are separate. This line has 256 + 3 = 259 characters and is just short enough to
// be read; its name is one character too long and loses the last one, while the definition after
// it is still read in full.
TEST(RuleLineTest, LongNameIsCutTo255Characters) {
    const std::string line = std::string(256, 'x') + "=47";
    ASSERT_LE(line.size(), kDefaultRuleLineLimit);
    const auto r = parseRuleLine(line);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, std::string(255, 'x'));
    EXPECT_EQ(r->protocol, 47);
}

} // namespace
} // namespace hv
