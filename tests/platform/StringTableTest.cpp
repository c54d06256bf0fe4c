/*
 * Checks the string table from its source text up to finished messages: parsing, lookup by id, and
 * filling in arguments. The tests on the embedded table expect exact ids and wording, so a change
 * to resources/strings.txt can call for a change here too. The parser cases bring their own short
 * texts and do not depend on that table. In them a malformed line is dropped and reported, while a
 * repeated or misplaced id is reported but its entry is kept.
 */
#include "platform/StringTable.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace hv {
namespace {

// Joins the errors into one "line N: message" per line, so that a failed check shows what the
// parser objected to.
std::string describe(const std::vector<StringTableError>& errors) {
    std::string out;
    for (const StringTableError& e : errors) {
        out += "line " + std::to_string(e.line) + ": " + e.message + "\n";
    }
    return out;
}

TEST(EmbeddedStringTable, ParsesWithoutErrorsInStrictIdOrder) {
    StringTableParse parse = parseStringTable(embeddedStringTableText());
    EXPECT_TRUE(parse.errors.empty()) << describe(parse.errors);
    // An empty table would pass the loop below without a single comparison.
    ASSERT_FALSE(parse.entries.empty());
    for (std::size_t i = 1; i < parse.entries.size(); ++i) {
        // Strictly less, so a repeated id fails as well as one out of order.
        EXPECT_LT(parse.entries[i - 1].id, parse.entries[i].id) << "after id " << parse.entries[i - 1].id;
    }
}

TEST(EmbeddedStringTable, IsTheSourceFileByteForByte) {
    // Binary mode keeps line ends as they are in the file. Text mode on Windows would turn \r\n
    // into \n and the comparison would no longer be byte for byte.
    std::ifstream in(std::string(HV_SOURCE_DIR) + "/resources/strings.txt", std::ios::binary);
    ASSERT_TRUE(in) << "cannot read resources/strings.txt";
    std::ostringstream file;
    file << in.rdbuf();
    EXPECT_EQ(embeddedStringTableText(), file.str());
}

struct TextCase {
    uint32_t id;
    std::string text;
};

class EmbeddedText : public testing::TestWithParam<TextCase> {};

// hasString is checked apart from the text because loadString gives "" for an unknown id.
TEST_P(EmbeddedText, DecodesEscapesAndKeepsBlanks) {
    EXPECT_TRUE(hasString(GetParam().id));
    EXPECT_EQ(loadString(GetParam().id), GetParam().text);
}

// Format marks such as %d, %1 and %% are expected untouched, since loading decodes backslash
// escapes but does no formatting.
INSTANTIATE_TEST_SUITE_P(
    Spots, EmbeddedText,
    testing::Values(
        TextCase{128, "Halvane 6.0"},
        TextCase{
            3030,
            "An attempt to open a foreign process has been detected.\r\nTarget PID: %d\r\nImage Name: %s"},
        TextCase{1402, "Date/Time\tDirection\tLocal IP\tRemote IP\tProtocol\tApplication\n"},
        TextCase{1282, "Allow "},                          // trailing blank
        TextCase{1284, " from remote (%d) to local (%d)"}, // leading blank
        TextCase{3208, " (not verified)"}, TextCase{3209, "Publisher: "},
        TextCase{1255, "# ICMP rules: %d"}, // a '#' after the id is text, not a comment
        TextCase{1227, "Applications (*.exe)|*.exe|All Files (*.*)|*.*||"},
        TextCase{1203, "Are you sure you want to remove all settings for '%1' application?"},
        TextCase{3100,
                 "Last 1 Minute process CPU usage: %.1f%%\r\nNormal CPU usage: %.1f%%\r\nNormal peak of CPU "
                 "usage: %.1f%%"},
        TextCase{57350, "Are you sure you want to shutdown %s ?\n"},
        TextCase{1190,
                 "<td align=\"center\" bgColor=\"#e8e8e8\"><font color=\"#000060\" face=\"Verdana, Arial, "
                 "Helvetica, Sans-Serif, MS Sans Serif\" size=\"1\">"}));

TEST(StringTable, UnknownIdsAreEmpty) {
    // The last two ids do not fit in 16 bits. Cut to that size, 70000 would become 4464 and
    // 0xFFFFFFFF would become 65535, so the full id has to be compared.
    for (uint32_t id : {0u, 1u, 103u, 1241u, 65535u, 70000u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(hasString(id)) << id;
        EXPECT_EQ(loadString(id), "") << id;
        EXPECT_EQ(formatString(id, {1, "x"}), "") << id;
    }
}

// Ranges the program walks by arithmetic on ids must have no holes.
TEST(StringTable, IdRangesUsedByArithmeticAreComplete) {
    for (uint32_t tip = 23000; tip <= 23012; ++tip) {
        // A missing id and an entry with empty text both load as "", so this check rules out both.
        EXPECT_FALSE(loadString(tip).empty()) << "tip " << tip;
    }
    // Covers ids 3033 to 3052.
    for (uint32_t category = 0; category < 20; ++category) {
        EXPECT_FALSE(loadString(3033 + category).empty()) << "category " << category;
    }
    // Steps of 10 per window and 1 per series give the ids 3100, 3101, 3110, 3111, 3120 and 3121.
    for (uint32_t window = 0; window < 3; ++window) {
        for (uint32_t series = 0; series < 2; ++series) {
            EXPECT_FALSE(loadString(3100 + 10 * window + series).empty()) << window << "/" << series;
        }
    }
}

TEST(StringTable, FormatStringFillsTheTableText) {
    EXPECT_EQ(formatString(1342, {1, 1000}), "Please enter an integer between 1 and 1000");
    // One decimal is kept and rounded, so 12.34 gives 12.3 and 9.99 gives 10.0, and each %% in the
    // table text becomes a single percent sign.
    EXPECT_EQ(formatString(3100, {12.34, 5.0, 9.99}), "Last 1 Minute process CPU usage: 12.3%\r\nNormal CPU "
                                                      "usage: 5.0%\r\nNormal peak of CPU usage: 10.0%");
    EXPECT_EQ(formatString(1247, {"incoming", "TCP (6)", "10.0.0.2:80 (www)", "10.0.0.1:1500"}),
              "Halvane has blocked incoming TCP (6) packet from 10.0.0.2:80 (www) to 10.0.0.1:1500");
    EXPECT_EQ(formatString(1420, {"C:\\data\\crash.dmp"}).substr(0, 40),
              "Halvane has encountered a problem and wi");
    // The last argument caps the output at 20 characters, which is exactly the length of "Halvane
    // has detected".
    EXPECT_EQ(formatString(3207, {"Halvane", "Office"}, 20), "Halvane has detected");
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. Error lines count from 1, and comments and blank lines count too.
struct ParseCase {
    const char* name;
    std::string text;
    std::vector<StringTableEntry> entries;
    std::vector<std::size_t> errorLines;
};

class StringTableParser : public testing::TestWithParam<ParseCase> {};

TEST_P(StringTableParser, ReadsEntriesAndReportsBadLines) {
    StringTableParse parse = parseStringTable(GetParam().text);
    // Has to stop the test on a mismatch, because the loop indexes the expected list by the size
    // of the parsed one.
    ASSERT_EQ(parse.entries.size(), GetParam().entries.size());
    for (std::size_t i = 0; i < parse.entries.size(); ++i) {
        EXPECT_EQ(parse.entries[i].id, GetParam().entries[i].id);
        EXPECT_EQ(parse.entries[i].text, GetParam().entries[i].text);
    }
    std::vector<std::size_t> lines;
    for (const StringTableError& e : parse.errors) {
        lines.push_back(e.line);
    }
    // Compares where the errors are and not how they are worded; the messages appear just in the
    // failure output.
    EXPECT_EQ(lines, GetParam().errorLines) << describe(parse.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringTableParser,
    testing::Values(
        ParseCase{"Plain", "12\tHello\n", {{12, "Hello"}}, {}},
        ParseCase{"NoFinalNewline", "12\tHello", {{12, "Hello"}}, {}},
        ParseCase{"CrLf", "12\tA\r\n13\tB\r\n", {{12, "A"}, {13, "B"}}, {}},
        ParseCase{"CommentsAndBlankLines", "# note\n\n12\tA\n#13\tB\n", {{12, "A"}}, {}},
        ParseCase{"EmptyText", "12\t\n", {{12, ""}}, {}},
        ParseCase{"AllEscapes", "1\t\\r\\n\\t\\\\\\\"\n", {{1, "\r\n\t\\\""}}, {}},
        ParseCase{"HighBytesKept", "1\tcaf\xe9\n", {{1, "caf\xe9"}}, {}},
        ParseCase{"SpaceInsteadOfTab", "12 Hello\n13\tB\n", {{13, "B"}}, {1}},
        ParseCase{"IdNotANumber", "1a\tX\n\tY\n", {}, {1, 2}},
        ParseCase{"IdTooLarge", "65536\tX\n123456\tY\n65535\tZ\n", {{65535, "Z"}}, {1, 2}},
        ParseCase{"UnknownEscape", "1\tA\\qB\n", {}, {1}}, ParseCase{"BackslashAtEnd", "1\tA\\\n", {}, {1}},
        ParseCase{"RawTabInText", "1\tA\tB\n", {}, {1}},
        ParseCase{"DuplicateId", "5\ta\n5\tb\n", {{5, "a"}, {5, "b"}}, {2}},
        ParseCase{"DuplicateAfterDisorder", "5\ta\n3\tb\n5\tc\n", {{5, "a"}, {3, "b"}, {5, "c"}}, {2, 3}},
        ParseCase{"OutOfOrder", "5\ta\n3\tb\n", {{5, "a"}, {3, "b"}}, {2}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hv
