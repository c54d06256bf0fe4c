// Letter case without the locale: only A-Z and a-z fold, every other byte compares exactly.

#include "platform/AsciiCase.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace hv {
namespace {

using namespace std::string_view_literals;

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    const struct {
        std::string_view text;
        std::string_view lower;
        std::string_view upper;
    } cases[] = {
        {"C:\\Program Files\\App.EXE", "c:\\program files\\app.exe", "C:\\PROGRAM FILES\\APP.EXE"},
        {"", "", ""},
        // The neighbours of the letters stay: '@' '[' '`' '{' are not letters of another case.
        {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
        // UTF-8 "Ä" and the Latin-1 byte of "É" are left alone, whatever the locale would make of them.
        {"\xC3\x84-\xC9", "\xC3\x84-\xC9", "\xC3\x84-\xC9"},
        {"a\0B"sv, "a\0b"sv, "A\0B"sv},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toLowerAscii(c.text), c.lower) << c.text;
        EXPECT_EQ(toUpperAscii(c.text), c.upper) << c.text;
    }
}

TEST(AsciiCase, EqualityIgnoresTheCaseOfLettersOnly) {
    const struct {
        std::string_view a;
        std::string_view b;
        bool equal;
    } cases[] = {
        {"C:\\App\\A.EXE", "c:\\app\\a.exe", true},
        {"", "", true},
        {"a.exe", "a.ex", false},
        {"", "a", false},
        {"@", "`", false},
        {"[", "{", false},
        {"\xC3\x84.exe", "\xC3\x84.EXE", true},
        {"\xC3\x89", "\xC3\xA9", false}, // UTF-8 "É" and "é"
        {"\xC9", "\xE9", false},         // Latin-1 "É" and "é"
        {"a\0b"sv, "A\0B"sv, true},
        {"a\0b"sv, "a"sv, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equalsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(AsciiCase, PrefixSuffixAndPart) {
    const struct {
        std::string_view text;
        std::string_view part;
        bool starts;
        bool ends;
        bool contains;
    } cases[] = {
        {"\\SystemRoot\\system32\\x.exe", "\\systemroot\\", true, false, true},
        {"C:\\Setup\\SETUP.EXE", "setup.exe", false, true, true},
        {"C:\\Tools\\NewApp.exe", "newapp", false, false, true},
        {"abc", "", true, true, true},
        {"", "", true, true, true},
        {"ab", "abc", false, false, false},
        {"Global\\Name", "global\\", true, false, true},
        {"x\xC3\x89y", "\xC3\xA9", false, false, false},
        {"x\xC3\x89y", "X\xC3\x89", true, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(startsWithIgnoreCase(c.text, c.part), c.starts) << c.text << " / " << c.part;
        EXPECT_EQ(endsWithIgnoreCase(c.text, c.part), c.ends) << c.text << " / " << c.part;
        EXPECT_EQ(containsIgnoreCase(c.text, c.part), c.contains) << c.text << " / " << c.part;
    }
}

// Names ordered by their folded form come in the registry's subkey order, where '_' (0x5F) lies
// before every letter; an upper-case fold would put it after them.
TEST(AsciiCase, FoldedNamesOrderAsTheRegistryListsThem) {
    EXPECT_LT(toLowerAscii("_u"), toLowerAscii("A"));
    EXPECT_LT(toLowerAscii("a b"), toLowerAscii("AB"));
    EXPECT_LT(toLowerAscii("ab"), toLowerAscii("B"));
    EXPECT_LT(toLowerAscii("Z"), toLowerAscii("\xC3\x84"));
}

} // namespace
} // namespace hv
