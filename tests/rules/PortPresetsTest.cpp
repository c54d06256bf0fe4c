/*
 * Checks that each port text offered in the editor maps to its low-high range and back, in a fixed
 * order, and that near misses map to nothing in either direction.
 */
#include "rules/PortPresets.h"

#include <gtest/gtest.h>
#include <set>

namespace hv {
namespace {

TEST(PortPresetsTest, NinePresetsMapBothWays) {
    const struct {
        const char* display;
        const char* range;
    } expected[] = {{"* (any)", "0-65535"},     {"1024-65535 (user)", "1024-65535"}, {"80 (www)", "80-80"},
                    {"143 (imap2)", "143-143"}, {"110 (pop3)", "110-110"},           {"25 (smtp)", "25-25"},
                    {"993 (simap)", "993-993"}, {"995 (spop3)", "995-995"},          {"21 (ftp)", "21-21"}};
    // Must stop the test on a mismatch, because the loop indexes the presets by the length of the
    // expected table.
    ASSERT_EQ(portPresets().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(portPresets()[i].display, expected[i].display) << "editor order at " << i;
        EXPECT_EQ(presetRange(expected[i].display), expected[i].range);
        EXPECT_EQ(presetDisplay(expected[i].range), expected[i].display);
    }
}

TEST(PortPresetsTest, OtherTextsHaveNoPreset) {
    // Matching is exact: a bare port, other letter case or a trailing space is enough to miss.
    for (const char* text : {"80", "80-81", "", "* (ANY)", "0-65535 ", "www"}) {
        EXPECT_FALSE(presetRange(text)) << text;
        EXPECT_FALSE(presetDisplay(text)) << text;
    }
}

} // namespace
} // namespace hv
