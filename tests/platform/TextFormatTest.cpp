/*
 * Pins down formatText by two kinds of expectation. Where the argument fits the conversion, the
 * result must equal what the C library prints, computed at run time by snprintf. Where C leaves
 * the result undefined or the behaviour differs on purpose, as with missing arguments, other kinds
 * or unknown conversions, tables of literal results set the rule. The last tests cover the limits
 * on field width, precision and total output.
 */
#include "platform/TextFormat.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace hv {
namespace {

// What the C library prints for a correctly typed argument.
template <typename T> std::string viaSnprintf(const char* format, T value) {
    // The output has to fit, because snprintf returns the full length even when it cuts the text,
    // and that length is used below. The longest case, 1e300 with %f, takes 308 characters: 301
    // digits, the point and six decimals.
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, format, value);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

struct SnprintfCase {
    const char* format;
    FormatArg arg;
    std::string expected;
};

// Hands the same value to both sides, wrapped for formatText and bare for snprintf. The type of
// the value must therefore match the conversion exactly, or the C call itself is undefined.
template <typename T> SnprintfCase sameAsC(const char* format, T value) {
    return {format, FormatArg(value), viaSnprintf(format, value)};
}

TEST(FormatText, MatchesSnprintfForCorrectlyTypedArguments) {
    const std::vector<SnprintfCase> cases = {
        sameAsC("%d", 42),
        sameAsC("%d", -42),
        sameAsC("%i", -7),
        sameAsC("[%5d]", 42),
        sameAsC("[%-5d]", 42),
        sameAsC("%05d", -42),
        sameAsC("%02d", 7),
        sameAsC("%+d", 42),
        sameAsC("% d", 42),
        sameAsC("%.3d", 7),
        sameAsC("%d", std::numeric_limits<int>::min()),
        sameAsC("%lld", std::numeric_limits<long long>::min()),
        sameAsC("%llu", std::numeric_limits<unsigned long long>::max()),
        sameAsC("%u", 3000000000u),
        sameAsC("%x", 255u),
        sameAsC("%X", 0xBEEFu),
        sameAsC("%08X", 0xBEEFu),
        sameAsC("%#x", 255u),
        sameAsC("%#X", 0u),
        sameAsC("%o", 8u),
        sameAsC("%#o", 8u),
        sameAsC("0x%x", 0xFFFFu),
        sameAsC("%s", "abc"),
        sameAsC("[%10s]", "abc"),
        sameAsC("[%-10s]", "abc"),
        sameAsC("%.2s", "abc"),
        sameAsC("%s", ""),
        sameAsC("%c", 'A'),
        sameAsC("[%3c]", 'A'),
        sameAsC("[%-3c]", 'A'),
        sameAsC("%f", 3.14159),
        sameAsC("%.2f", 3.14159),
        sameAsC("%.1f%%", 12.34),
        sameAsC("[%10.3f]", -3.14159),
        sameAsC("[%-10.1f]", 2.25),
        sameAsC("%+.1f", 2.0),
        sameAsC("%010.2f", -1.5),
        sameAsC("%e", 12345.678),
        sameAsC("%E", 0.000123),
        sameAsC("%g", 0.0001),
        sameAsC("%G", 1e20),
        sameAsC("%#.0f", 3.0),
        sameAsC("%f", 1e300),
        sameAsC("%f", std::numeric_limits<double>::infinity()),
    };
    for (const SnprintfCase& c : cases) {
        // A failed case prints its format and the loop goes on, so one run shows every mismatch.
        EXPECT_EQ(formatText(c.format, {c.arg}), c.expected) << c.format;
    }
}

// The arguments are listed in the order the format consumes them, star widths and precisions
// included.
struct FormatCase {
    const char* why;
    std::string format;
    std::vector<FormatArg> args;
    std::string expected;
};

void expectAll(const std::vector<FormatCase>& cases) {
    for (const FormatCase& c : cases) {
        EXPECT_EQ(formatText(c.format, c.args), c.expected) << c.why << ": " << c.format;
    }
}

// The value's own type decides its size, not the prefix. In C, %hd would typically turn 70000 into
// 4464 and %hhu would turn 300 into 44; here both print in full.
TEST(FormatText, LengthPrefixesAreAcceptedAndIgnored) {
    expectAll({
        {"I64", "%I64d", {int64_t{-5000000000}}, "-5000000000"},
        {"I64 unsigned", "%I64u", {uint64_t{5000000000}}, "5000000000"},
        {"I32", "%I32u", {7u}, "7"},
        {"I alone", "%Id", {7}, "7"},
        {"ll", "%llx", {255}, "ff"},
        {"l", "%ld", {-3}, "-3"},
        {"h does not truncate", "%hd", {70000}, "70000"},
        {"hh does not truncate", "%hhu", {300u}, "300"},
        {"z", "%zu", {std::size_t{9}}, "9"},
        {"L on a double", "%Lf", {1.5}, "1.500000"},
        {"prefix with flags", "%-4I64d|", {1}, "1   |"},
    });
}

// A conversion without an argument prints nothing, not even its padding, while the text around it
// stays. A star takes its argument first, so in "[%*d]" with a single 5 the width uses it up and
// no value is left.
TEST(FormatText, MissingAndExtraArguments) {
    expectAll({
        {"missing prints nothing", "%d", {}, ""},
        {"missing keeps the text around it", "a%sb", {}, "ab"},
        {"missing adds no padding", "[%5d]", {}, "[]"},
        {"second missing", "%d and %d", {1}, "1 and "},
        {"extra ignored", "%d", {1, 2}, "1"},
        {"star width missing", "[%*d]", {}, "[]"},
        {"star takes the width, value missing", "[%*d]", {5}, "[]"},
    });
}

// The argument keeps the width it was passed with: -1 as an int prints eight f's under %x, and as
// an int64_t sixteen. Under %s a number is turned into text first and then cut by the precision,
// so 12345 with %.2s gives "12". Under %c the low byte counts, so 0x141 prints as 0x41, the letter
// A, and a zero prints nothing.
TEST(FormatText, ArgumentsOfAnotherKindAreConvertedSensibly) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string int64Max = std::to_string(std::numeric_limits<int64_t>::max());
    expectAll({
        {"string for %d", "%d", {"text"}, "0"},
        {"string for %x", "%x", {"text"}, "0"},
        {"string for %f", "%.1f", {"text"}, "0.0"},
        {"signed for %s", "%s", {-7}, "-7"},
        {"unsigned for %s", "%s", {42u}, "42"},
        {"double for %s", "%s", {2.5}, "2.5"},
        {"number for %s with precision", "%.2s", {12345}, "12"},
        {"int for %f", "%.2f", {2}, "2.00"},
        {"negative int for %f", "%.1f", {-3}, "-3.0"},
        {"double for %d cut toward zero", "%d", {2.9}, "2"},
        {"negative double for %d", "%d", {-2.9}, "-2"},
        {"NaN for %d", "%d", {nan}, "0"},
        {"huge double for %d saturates", "%d", {1e300}, int64Max},
        {"narrow negative for %x", "%x", {-1}, "ffffffff"},
        {"narrow negative for %u", "%u", {-1}, "4294967295"},
        {"wide negative for %x", "%x", {int64_t{-1}}, "ffffffffffffffff"},
        {"unsigned above int64 for %d", "%d", {std::numeric_limits<uint64_t>::max()}, "18446744073709551615"},
        {"unsigned int max for %d", "%d", {4294967295u}, "4294967295"},
        {"string for %c", "%c", {"xyz"}, "x"},
        {"empty string for %c", "[%c]", {""}, "[]"},
        {"zero for %c", "[%c]", {0}, "[]"},
        {"low byte for %c", "%c", {0x141}, "A"},
        {"null C string", "[%s]", {static_cast<const char*>(nullptr)}, "[]"},
        {"bool", "%d %s", {true, false}, "1 0"},
    });
}

// The whole sequence is copied, flags and width included, and no argument is used up. In "%-5q%d"
// the 1 is therefore still there for %d. A percent sign as the conversion drops its width, so
// "[%5%]" gives "[%]".
TEST(FormatText, UnknownConversionsAreCopiedAndConsumeNothing) {
    expectAll({
        {"unknown letter", "%q", {1}, "%q"},
        {"unknown with flags", "%-5q%d", {1}, "%-5q1"},
        {"%n never writes", "%n%d", {5}, "%n5"},
        {"wide string", "%S%d", {5}, "%S5"},
        {"positional style is literal", "'%1'", {"x"}, "'%1'"},
        {"percent at the end", "100%", {}, "100%"},
        {"percent then quote", "width=\"95%\"", {}, "width=\"95%\""},
        {"prefix without conversion", "%I64", {1}, "%I64"},
        {"double percent", "%d%%", {5}, "5%"},
        {"percent with flags", "[%5%]", {}, "[%]"},
    });
}

// Argument text is inserted once and not scanned again. The explicit lengths keep the zero bytes,
// which would otherwise end the strings early. The last expected text is split in two literals
// because "\05" in one piece would be read as a single octal escape.
TEST(FormatText, TextArgumentsAreNotReadAsFormats) {
    expectAll({
        {"conversions in an argument", "%s", {"%d%n%s%99999d"}, "%d%n%s%99999d"},
        {"zero byte in an argument", "%s|", {std::string_view("a\0b", 3)}, std::string("a\0b|", 4)},
        {"zero byte in the format",
         std::string("a\0%d", 4),
         {5},
         std::string("a\0"
                     "5",
                     3)},
    });
}

// Stars consume arguments from left to right ahead of the value. A negative width means left
// alignment with its absolute value, and a negative precision counts as none given, which brings
// back the default six decimals.
TEST(FormatText, StarWidthAndPrecision) {
    expectAll({
        {"star width", "[%*d]", {5, 42}, "[   42]"},
        {"negative star width aligns left", "[%*d]", {-5, 42}, "[42   ]"},
        {"star precision", "%.*f", {2, 3.14159}, "3.14"},
        {"negative star precision is none", "%.*f", {-1, 1.5}, "1.500000"},
        {"star precision on a string", "%.*s", {2, "abcdef"}, "ab"},
        {"string as star width counts as 0", "[%*d]", {"x", 7}, "[7]"},
    });
}

TEST(FormatText, WidthsAndPrecisionsAreBounded) {
    // The digits in this width exceed what a 64-bit integer holds, so reading them must stop at
    // the bound instead of wrapping round.
    EXPECT_EQ(formatText("%99999999999999999999d", {1}).size(), static_cast<std::size_t>(kMaxFieldWidth));
    EXPECT_EQ(formatText("%*d", {std::numeric_limits<int>::max(), 1}).size(),
              static_cast<std::size_t>(kMaxFieldWidth));
    // The two extra characters are the "1." in front of the capped decimals.
    EXPECT_EQ(formatText("%.99999f", {1.0}).size(), 2u + kMaxFieldWidth);
    EXPECT_EQ(formatText("%.99999d", {1}).size(), static_cast<std::size_t>(kMaxFieldWidth));
    EXPECT_EQ(formatText("%-99999s|", {"a"}).size(), kMaxFieldWidth + 1u);
}

TEST(FormatText, PointersPrintAsUpperCaseHexOfPointerWidth) {
    // Two hex digits per byte of a pointer, so the expected texts hold for 32-bit and 64-bit
    // builds alike. With 8-byte pointers, 0xBEEF becomes twelve zeros followed by BEEF.
    const std::string zeros(2 * sizeof(void*), '0');
    EXPECT_EQ(formatText("%p", {FormatArg::pointer(0xBEEF)}), zeros.substr(4) + "BEEF");
    EXPECT_EQ(formatText("0x%p", {nullptr}), "0x" + zeros);
    EXPECT_EQ(formatText("%p", {0xABCu}), zeros.substr(3) + "ABC");
    EXPECT_EQ(formatText("%p", {"text"}), zeros);
    EXPECT_EQ(formatText("%s", {FormatArg::pointer(1)}), zeros.substr(1) + "1");
    // Nine hex digits need more than 32 bits, so a pointer under %x must not be narrowed to an
    // unsigned int. The padding and capitals of %p do not apply here.
    EXPECT_EQ(formatText("%x", {FormatArg::pointer(0xFFFFFFFFFull)}), "fffffffff");
    const int local = 0;
    // The address differs from run to run, so only its length can be checked.
    EXPECT_EQ(formatText("%p", {static_cast<const void*>(&local)}).size(), zeros.size());
}

TEST(FormatText, OutputCapCutsWithoutChangingWhatComesBefore) {
    const std::string format = "%s has %05d items (%.1f%%) at %p%c";
    // Formats the same mixed arguments under a varying cap, so the cut falls in turn inside
    // literal text, a string, a padded number, a decimal, a pointer and a character.
    const auto run = [&](std::size_t cap) {
        return formatText(format, {"Inbox", 42, 99.5, FormatArg::pointer(0x10), 'Z'}, cap);
    };
    const std::string full = run(kNoTextLimit);
    ASSERT_FALSE(full.empty());
    // Goes two past the full length to show that a generous cap changes nothing; substr then
    // simply returns the whole text. At cap 12 the result is "Inbox has 00", cut within the zero
    // padding.
    for (std::size_t cap = 0; cap <= full.size() + 2; ++cap) {
        EXPECT_EQ(run(cap), full.substr(0, cap)) << "cap " << cap;
    }
    // One long argument is cut at the cap as well, not just the text between conversions.
    EXPECT_EQ(formatText("%s", {std::string(5000, 'x')}, 2048).size(), 2048u);
}

} // namespace
} // namespace hv
