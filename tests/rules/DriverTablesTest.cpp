// The rule and application tables as the driver reads them: every field at its offset, the groups a
// rule lands in at each level, and the shape of the application table.

#include "rules/DriverTables.h"

#include "driver/DeviceProtocol.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// A rule with these flags is taken at Low, Medium and High, so tests that are not about levels can
// use it at any of the three.
constexpr uint32_t kLevels = RF_LEVEL_LOW | RF_LEVEL_MEDIUM | RF_LEVEL_HIGH;

// Ports and type mask default to 0, so a case spells out just the fields it is about.
CHVAppResource rule(uint16_t protocol, uint32_t flags, uint16_t ll = 0, uint16_t lh = 0, uint16_t rl = 0,
                    uint16_t rh = 0, uint32_t icmp = 0) {
    CHVAppResource r;
    r.m_protocol = protocol;
    r.m_flags = flags;
    r.m_localPortLow = ll;
    r.m_localPortHigh = lh;
    r.m_remotePortLow = rl;
    r.m_remotePortHigh = rh;
    r.m_icmpTypes = icmp;
    return r;
}

// Encodes one rule into a table of its own, so the expected bytes start at offset 0.
std::vector<uint8_t> encoded(const CHVAppResource& r, uint8_t group) {
    std::vector<uint8_t> table;
    AppendRuleEntry(table, MakeRuleEntry(r, group));
    return table;
}

struct RuleBytesCase {
    const char* what;
    CHVAppResource rule;
    uint8_t group;
    std::vector<uint8_t> bytes;
};

TEST(DriverRuleEntry, FieldsLieAtTheirOffsets) {
    // Byte 0 is the group and byte 1 the direction, 1 for inbound and 2 for outbound. The action
    // is not in the entry: the first case has RF_ALLOW and its byte is still 3. TCP and UDP then
    // carry four 16-bit ports, low byte first, so 443 (0x01BB) becomes BB 01. Other protocols put
    // their number at byte 2 and leave out the ports, here the 9s; the type mask travels for ICMP
    // but not for GRE.
    const RuleBytesCase cases[] = {
        {"TCP, both directions, ports little-endian",
         rule(6, RF_INBOUND | RF_OUTBOUND | RF_ALLOW, 1024, 65535, 80, 443),
         7,
         {7, 0x3, 0x00, 0x04, 0xFF, 0xFF, 0x50, 0x00, 0xBB, 0x01}},
        {"UDP, outbound only",
         rule(17, RF_OUTBOUND, 53, 53, 53, 53),
         255,
         {255, 0x2, 53, 0, 53, 0, 53, 0, 53, 0}},
        {"ICMP: protocol byte, then the type mask at 6",
         rule(1, RF_INBOUND, 9, 9, 9, 9, 0x12345678),
         1,
         {1, 0x1, 1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}},
        {"GRE: protocol byte, every other byte zero",
         rule(47, RF_OUTBOUND, 9, 9, 9, 9, 0xFF),
         2,
         {2, 0x2, 47, 0, 0, 0, 0, 0, 0, 0}},
        {"protocol above 255: only its low byte travels",
         rule(0x1FF, RF_INBOUND),
         0,
         {0, 0x1, 0xFF, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoded(c.rule, c.group), c.bytes) << c.what;
}

TEST(DriverAppEntry, FieldsLieAtTheirOffsets) {
    DriverAppEntry entry;
    entry.path = "C:\\a.exe";
    // Slots are addressed by zone and by group within the zone, six to a zone. Slot (3, 5) is
    // index 3 * 6 + 5 = 23, at byte 260 + 92 = 352.
    entry.Slot(0, 0) = 5;
    entry.Slot(3, 5) = 0x01020304;
    entry.lastWriteTime = 0x1122334455667788ull;
    entry.fileSize = 0x0A0B0C0Dull;
    std::vector<uint8_t> table;
    AppendAppEntry(table, entry);
    ASSERT_EQ(table.size(), 452u);
    std::span<const uint8_t> b(table);
    EXPECT_EQ(std::string(table.begin(), table.begin() + 8), "C:\\a.exe");
    EXPECT_EQ(table[8], 0);
    EXPECT_EQ(readU32(b, 260), 5u);
    // A slot that was not set holds -2, the value CompileGroup returns when it takes no rule. 0
    // cannot mean empty, since it is a valid entry index.
    EXPECT_EQ(readU32(b, 264), uint32_t(-2));
    EXPECT_EQ(readU32(b, 260 + 4 * (3 * 6 + 5)), 0x01020304u);
    // Indexes 24 to 41 are the slots of zones 4 to 6. The 42 slots take 168 bytes, which is why
    // the write time starts at 260 + 168 = 428.
    for (int i = 24; i < 42; ++i)
        EXPECT_EQ(int32_t(readU32(b, 260 + 4 * size_t(i))), -2) << "unused slot index " << i;
    EXPECT_EQ(readU32(b, 428), 0x55667788u);
    EXPECT_EQ(readU32(b, 432), 0x11223344u);
    EXPECT_EQ(readU32(b, 436), 0x0A0B0C0Du);
    EXPECT_EQ(readU32(b, 440), 0u);
    for (size_t i = 444; i < 452; ++i)
        EXPECT_EQ(table[i], 0) << "reserved byte " << i;
    ASSERT_EQ(DecodeAppTable(table).size(), 1u);
    // Decoding must give back an equal entry, so writer and reader have to change together.
    EXPECT_EQ(DecodeAppTable(table)[0], entry);
}

TEST(DriverAppEntry, LongPathIsCutTo259CharactersAndStaysTerminated) {
    DriverAppEntry entry;
    entry.path = std::string(300, 'x');
    std::vector<uint8_t> table;
    AppendAppEntry(table, entry);
    // The path field has 260 bytes. The null at 259 is its last byte, right before the first slot,
    // so a longer path would run into the slots.
    EXPECT_EQ(table[258], 'x');
    EXPECT_EQ(table[259], 0);
    EXPECT_EQ(DecodeAppTable(table)[0].path, std::string(259, 'x'));
}

// Whether a rule with these level and zone flags is compiled for the Internet zone at a level.
struct LevelCase {
    const char* what;
    uint32_t flags;
    int level;
    bool taken;
};

TEST(CompileGroup, LevelsAndCustomZones) {
    // At Low, Medium and High the flag of that level decides. At Custom the level flags count for
    // nothing and the rule needs the flag of the zone being compiled. At a level outside these,
    // such as 7, a rule is taken even without a level flag.
    const LevelCase cases[] = {
        {"Low-only at Low", RF_LEVEL_LOW, kLevelLow, true},
        {"Low-only at Medium", RF_LEVEL_LOW, kLevelMedium, false},
        {"Low-only at High", RF_LEVEL_LOW, kLevelHigh, false},
        {"Low-only at Custom without the zone flag", RF_LEVEL_LOW, kLevelCustom, false},
        {"Medium at Medium", RF_LEVEL_MEDIUM, kLevelMedium, true},
        {"High at High", RF_LEVEL_HIGH, kLevelHigh, true},
        {"High at Low", RF_LEVEL_HIGH, kLevelLow, false},
        {"all levels at Custom without the zone flag", kLevels, kLevelCustom, false},
        {"the zone flag at Custom", RF_ZONE_INTERNET, kLevelCustom, true},
        {"another zone's flag at Custom", RF_ZONE_INTRANET | kLevels, kLevelCustom, false},
        {"no level flag at an unknown level", 0, 7, true},
    };
    for (const auto& c : cases) {
        CHVApp app;
        app.AddRuleCopy(rule(6, RF_ALLOW | RF_OUTBOUND | c.flags));
        std::vector<uint8_t> table;
        // The table starts empty, so a taken rule returns entry index 0 and adds 10 bytes, while a
        // refused one returns -2 and adds nothing.
        const int32_t first =
            CompileGroup(app, RF_ZONE_INTERNET, c.level, ProtocolClass::Tcp, true, 0, table);
        EXPECT_EQ(first, c.taken ? 0 : -2) << c.what;
        EXPECT_EQ(table.size(), c.taken ? 10u : 0u) << c.what;
    }
}

TEST(CompileGroup, TakesOnlyItsActionAndProtocolClassAndRulesWithADirection) {
    CHVApp app;
    // The TCP and UDP rules have different ports, so a byte of the result tells which rule was
    // taken.
    app.AddRuleCopy(rule(6, RF_ALLOW | RF_INBOUND | kLevels, 1, 1));   // TCP allow
    app.AddRuleCopy(rule(6, RF_INBOUND | kLevels, 2, 2));              // TCP deny
    app.AddRuleCopy(rule(17, RF_ALLOW | RF_OUTBOUND | kLevels, 3, 3)); // UDP allow
    app.AddRuleCopy(rule(1, RF_ALLOW | RF_OUTBOUND | kLevels));        // other allow
    app.AddRuleCopy(rule(47, RF_ALLOW | RF_OUTBOUND | kLevels));       // other allow
    app.AddRuleCopy(rule(6, RF_ALLOW | kLevels, 4, 4));                // no direction: never sent

    std::vector<uint8_t> table(30, 0xEE); // three entries already there
    // The result is an entry index, not a byte offset: 30 bytes are three entries, so the new one
    // is number 3. Group 300 is stored in one byte as 300 - 256 = 44.
    EXPECT_EQ(CompileGroup(app, RF_ZONE_INTERNET, kLevelLow, ProtocolClass::Tcp, true, 300, table), 3);
    ASSERT_EQ(table.size(), 40u);
    EXPECT_EQ(table[30], 300 % 256);
    // Byte 2 of the new entry is the low byte of the local port, so 1 identifies the TCP allow
    // rule.
    EXPECT_EQ(table[32], 1);
    // There is no UDP deny rule, so the table stays at 40 bytes and the next group begins at entry
    // 4.
    EXPECT_EQ(CompileGroup(app, RF_ZONE_INTERNET, kLevelLow, ProtocolClass::Udp, false, 0, table), -2);
    EXPECT_EQ(CompileGroup(app, RF_ZONE_INTERNET, kLevelLow, ProtocolClass::Other, true, 0, table), 4);
    // Two rules were added but the call returned the index of the first. Their protocol numbers
    // lie at byte 2 of each entry, at 42 and 52.
    ASSERT_EQ(table.size(), 60u);
    EXPECT_EQ(table[42], 1);
    EXPECT_EQ(table[52], 47);
}

TEST(CompileGroup, CompilesTheEffectiveRulesOfTheMode) {
    CHVApp app;
    app.AddRuleCopy(rule(6, RF_ALLOW | RF_OUTBOUND | kLevels, 5, 5, 5, 5));
    // In this mode the application's own allow rule is left out, so the allow group is empty and
    // the deny group gets an entry from the template.
    app.m_mode = ModeDeny;
    std::vector<uint8_t> table;
    EXPECT_EQ(CompileGroup(app, RF_ZONE_INTERNET, kLevelHigh, ProtocolClass::Tcp, true, 0, table), -2);
    EXPECT_EQ(CompileGroup(app, RF_ZONE_INTERNET, kLevelHigh, ProtocolClass::Tcp, false, 0, table), 0);
    EXPECT_EQ(readU16(table, 4), 65535) << "the deny template covers every port";
}

class AppTable : public ::testing::Test {
protected:
    std::string shortOf(std::string_view path) { return "SHORT:" + std::string(path); }
    ShortPathFunction shortPath = [this](std::string_view p) { return shortOf(p); };
};

TEST_F(AppTable, EveryApplicationButTheFirstHasAShortTwin) {
    CHVApps apps;
    apps.AddNewApp("C:\\b.exe")->AddRuleCopy(rule(6, RF_ALLOW | RF_OUTBOUND | kLevels));
    CHVApp* allowAll = apps.AddNewApp("C:\\c.exe");
    allowAll->m_mode = ModeAllow; // no own rules: nothing compiled, not even the templates
    allowAll->m_fileSize = 77;
    // Added last, yet expected first in the table, where it is the one entry without a twin: 1 + 2
    // * 2 gives the five entries.
    apps.AddNewApp(std::string(kSystemServicesKey))->AddRuleCopy(rule(17, RF_ALLOW | RF_INBOUND | kLevels));

    const DriverTables tables = CompileDriverTables(apps, kDefaultLevels, shortPath);
    const auto entries = DecodeAppTable(tables.apps);
    ASSERT_EQ(tables.apps.size(), 5 * kDriverAppEntrySize);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].path, " System services");
    EXPECT_EQ(entries[1].path, "C:\\b.exe");
    EXPECT_EQ(entries[2].path, "SHORT:C:\\b.exe");
    EXPECT_EQ(entries[3].path, "C:\\c.exe");
    EXPECT_EQ(entries[4].path, "SHORT:C:\\c.exe");
    // A twin points to the same rule entries as its long path, so the rules are not compiled a
    // second time. It also carries the file size.
    EXPECT_EQ(entries[2].slots, entries[1].slots);
    EXPECT_EQ(entries[4].fileSize, 77u);
    for (int32_t slot : entries[3].slots)
        EXPECT_EQ(slot, -2);

    // System services: its UDP allow rule is taken in every zone (groups 0-23, UDP allow the third of
    // each zone's six); b.exe follows with groups 24-47.
    const auto rules = tables.rules;
    // The single rule gives one entry per zone, entries 0 to 3. Byte 10 is the group of entry 1,
    // in zone 1: 6 + 2 = 8.
    EXPECT_EQ(entries[0].Slot(0, 2), 0);
    EXPECT_EQ(rules[0], 2);
    EXPECT_EQ(entries[0].Slot(1, 2), 1);
    EXPECT_EQ(rules[10], 6 + 2);
    EXPECT_EQ(entries[0].Slot(0, 0), -2);
    EXPECT_EQ(entries[1].Slot(0, 0), 4) << "after System services' four UDP allow entries";
    // Entry 4 begins at byte 4 * 10. Its group is 24 for the second application plus 0 for TCP
    // allow in zone 0. Entry 7, at byte 70, is the same group in zone 3, so 24 + 3 * 6 = 42. Twins
    // use up no group numbers.
    EXPECT_EQ(rules[40], 24);
    EXPECT_EQ(entries[1].Slot(3, 0), 7);
    EXPECT_EQ(rules[70], 24 + 18);
    for (int zone = 4; zone < 7; ++zone)
        EXPECT_EQ(entries[1].Slot(zone, 0), -2);
}

TEST_F(AppTable, GroupNumbersWrapAt256) {
    CHVApps apps;
    for (int i = 0; i < 12; ++i)
        apps.AddNewApp("C:\\app" + std::to_string(i) + ".exe")
            ->AddRuleCopy(rule(6, RF_ALLOW | RF_OUTBOUND | RF_ZONE_INTERNET));
    // At Custom each rule is taken just for the Internet zone it is flagged for, not for all four.
    // That gives one entry per application, so the entry index equals the application's position.
    const ZoneLevels custom{kLevelCustom, kLevelCustom, kLevelCustom, kLevelCustom};
    const DriverTables tables = CompileDriverTables(apps, custom, shortPath);
    ASSERT_EQ(tables.rules.size(), 12 * kDriverRuleEntrySize);
    // Position 10 still fits in a byte, as 10 * 24 = 240. Position 11 gives 264, which is stored
    // as 8.
    EXPECT_EQ(tables.rules[10 * kDriverRuleEntrySize], 240);
    EXPECT_EQ(tables.rules[11 * kDriverRuleEntrySize], (11 * 24) % 256);
}

TEST_F(AppTable, NoApplicationsMakeEmptyTables) {
    const DriverTables tables = CompileDriverTables(CHVApps(), kDefaultLevels, shortPath);
    EXPECT_TRUE(tables.apps.empty());
    EXPECT_TRUE(tables.rules.empty());
}

} // namespace
} // namespace hv
