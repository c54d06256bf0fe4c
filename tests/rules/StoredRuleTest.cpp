// The 276-byte rule record and the value of one application.

#include "rules/StoredRule.h"

#include "platform/ByteOrder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hv {
namespace {

// Pins down the byte layout of stored rules by encoding known values and by decoding both regular
// and odd input. A record is 276 bytes: a name field of 256, five 16-bit numbers, two reserved
// bytes and two 32-bit numbers. An application's value is a run of such records and then one mode
// byte, so decoding has just the length to tell records from mode.
TEST(StoredRuleRecord, FieldsSitAtTheirOffsets) {
    // No two numbers are alike and the bytes within each 16-bit one differ, so swapped fields or
    // swapped bytes show up.
    const StoredRule rule{"Web browsing", 0x0106, 0x0201, 0x0302, 0x0403, 0x0504, 0xA1B2C3D4, 0x0000073E};
    const StoredRuleBytes bytes = encodeStoredRule(rule);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "Web browsing");
    for (size_t i = rule.name.size(); i < 256; ++i)
        ASSERT_EQ(bytes[i], 0) << "name padding at " << i;
    EXPECT_EQ(readU16(bytes, 256), 0x0106);
    EXPECT_EQ(readU16(bytes, 258), 0x0201);
    EXPECT_EQ(readU16(bytes, 260), 0x0302);
    EXPECT_EQ(readU16(bytes, 262), 0x0403);
    EXPECT_EQ(readU16(bytes, 264), 0x0504);
    EXPECT_EQ(readU16(bytes, 266), 0) << "reserved";
    EXPECT_EQ(readU32(bytes, 268), 0xA1B2C3D4u);
    EXPECT_EQ(readU32(bytes, 272), 0x0000073Eu);
    EXPECT_EQ(bytes[268], 0xD4) << "little-endian";
    EXPECT_EQ(decodeStoredRule(bytes), rule);
}

TEST(StoredRuleRecord, NamesAreCutToWhatTheRecordHolds) {
    const std::string two = "\xC3\xA4"; // one character in two bytes
    // The limit is 255 bytes, as the last of the 256 must stay zero. 254 letters and a two-byte
    // character make 256, so the character goes; after 253 letters it fits exactly and just the
    // "f" is lost.
    const struct {
        std::string name;
        std::string stored;
    } cases[] = {
        {"", ""},
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(256, 'b'), std::string(255, 'b')},
        {std::string(400, 'c'), std::string(255, 'c')},
        // A character that would straddle the limit is left out whole.
        {std::string(254, 'd') + two, std::string(254, 'd')},
        {std::string(253, 'e') + two + "f", std::string(253, 'e') + two},
        {std::string("stop\0here", 9), "stop"},
    };
    for (const auto& c : cases) {
        const StoredRuleBytes bytes = encodeStoredRule(StoredRule{c.name});
        EXPECT_EQ(decodeStoredRule(bytes).name, c.stored) << c.name.size();
        // Starting at the stored length also covers the name "stop": the text after its zero byte
        // must not reach the record.
        for (size_t i = c.stored.size(); i < 256; ++i)
            ASSERT_EQ(bytes[i], 0) << "byte " << i << " of a name of " << c.name.size();
    }
}

TEST(StoredRuleRecord, NameWithoutTerminatorReadsAs255Bytes) {
    StoredRuleBytes bytes{};
    std::fill(bytes.begin(), bytes.begin() + 256, 'n');
    EXPECT_EQ(decodeStoredRule(bytes).name, std::string(255, 'n'));
}

TEST(StoredAppValue, RecordsThenTheModeByte) {
    const StoredRuleBytes record = encodeStoredRule(StoredRule{"one", 6});
    // `records` whole records followed by `tail`.
    auto value = [&](size_t records, std::vector<uint8_t> tail) {
        std::vector<uint8_t> v;
        for (size_t i = 0; i < records; ++i)
            v.insert(v.end(), record.begin(), record.end());
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // The size divided by 276 gives the number of records, and the next byte, if there is one, is
    // the mode. The last case has 276 + 275 = 551 bytes: one record, then 'o', the first letter of
    // "one", read as the mode.
    const struct {
        const char* what;
        std::vector<uint8_t> data;
        size_t rules;
        std::optional<uint8_t> mode;
    } cases[] = {
        {"empty", {}, 0, std::nullopt},
        {"one byte: the mode only", {0x01}, 0, 1},
        {"shorter than a record: its first byte is the mode", std::vector<uint8_t>(275, 0x07), 0, 7},
        {"one record, no mode", value(1, {}), 1, std::nullopt},
        {"one record and mode", value(1, {0x02}), 1, 2},
        {"surplus after the mode is ignored", value(1, std::vector<uint8_t>(24, 0x01)), 1, 1},
        {"two records and mode 0", value(2, {0x00}), 2, 0},
        {"mode byte above the known modes", value(2, {0xFF}), 2, 0xFF},
        {"part of a second record", value(1, std::vector<uint8_t>(record.begin(), record.end() - 1)), 1, 'o'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StoredAppValue decoded = decodeAppValue(c.data);
        ASSERT_EQ(decoded.rules.size(), c.rules);
        EXPECT_EQ(decoded.mode, c.mode);
        for (const StoredRule& r : decoded.rules)
            EXPECT_EQ(r, (StoredRule{"one", 6}));
    }
}

TEST(StoredAppValue, EncodesToTheSizeTheLoaderExpects) {
    const std::vector<StoredRule> rules{{"a", 6, 1, 2, 3, 4, 0, 0x3E}, {"b", 1, 0, 0, 0, 0, 0x101, 0x0E}};
    const std::vector<uint8_t> data = encodeAppValue(rules, 0);
    // 2 * 276 + 1: the mode byte is written even when it is 0, since a value without it decodes to
    // no mode at all.
    ASSERT_EQ(data.size(), 553u);
    EXPECT_EQ(data.back(), 0);
    const StoredAppValue back = decodeAppValue(data);
    EXPECT_EQ(back.rules, rules);
    EXPECT_EQ(back.mode, 0);
    EXPECT_EQ(encodeAppValue({}, 2), std::vector<uint8_t>{2});
}

} // namespace
} // namespace hv
