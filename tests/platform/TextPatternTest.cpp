// The shape check the trace and crash-report tests use: it must refuse as well as accept.

#include "support/TextPattern.h"

#include <gtest/gtest.h>

namespace hv::test {
namespace {

TEST(TextPattern, DigitsHexAndLiterals) {
    const struct {
        const char* text;
        const char* pattern;
        bool fits;
    } cases[] = {
        {"01/02/24 13:45:09 ", "##/##/## ##:##:## ", true},
        {"0x00007F3A12BC0DEF", "0xHHHHHHHHHHHHHHHH", true},
        {"0x00007f3a12bc0def", "0xHHHHHHHHHHHHHHHH", false}, // lower-case hex is not 'H'
        {"0x0000GF3A12BC0DEF", "0xHHHHHHHHHHHHHHHH", false},
        {"1A", "##", false},
        {"12", "#", false}, // longer than the pattern
        {"1", "##", false}, // shorter than the pattern
        {"", "", true},
        {"#H", "#H", false}, // the placeholders themselves are no digits
        {"a-b", "a-b", true},
        {"a_b", "a-b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitsPattern(c.text, c.pattern), c.fits) << c.text << " / " << c.pattern;
}

} // namespace
} // namespace hv::test
