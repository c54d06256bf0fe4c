/*
 * Checks the 8.3 names derived for long file names, and the conversion of whole paths between the
 * two forms. shortNamesOf() works on a plain list of names, since a number depends on the other
 * entries of the folder and not on the name alone. The path functions apply this folder by folder
 * to files on the fixture's drive C:, accept either form in any component, and need the path to
 * exist. Names of a folder may be kept between look-ups, so the last test changes a folder between
 * calls.
 */
#include "platform/DriveMap.h"
#include "platform/ShortNames.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace hv {
namespace {

namespace fs = std::filesystem;

using NameMap = std::map<std::string, std::string>;

TEST(ShortNamesTest, ValidShortNames) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"README.TXT", true}, {"readme.txt", true},   {"A", true},
        {"PROGRA~1", true},   {"12345678.123", true}, {"123456789", false},
        {"a.1234", false},    {"a.b.c", false},       {".bashrc", false},
        {"a.", false},        {"a b.txt", false},     {"a+b.txt", false},
        {"", false},          {"caf\xC3\xA9", false},
    };
    // A valid name has a base of one to eight characters and at most one dot, followed by one to
    // three more. 12345678.123 just fits, while 123456789 is one character too long. Case does not
    // matter, but spaces, plus signs and bytes outside ASCII are refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidShortName(c.name), c.valid);
    }
}

TEST(ShortNamesTest, DerivesShortNamesOfAFolder) {
    const struct {
        const char* what;
        std::vector<std::string> names;
        NameMap expected;
    } cases[] = {
        {"valid names are upper-cased",
         {"readme.txt", "Makefile.am"},
         {{"readme.txt", "README.TXT"}, {"Makefile.am", "MAKEFILE.AM"}}},
        {"long names get six characters, a number and three of the extension",
         {"longfilename.html"},
         {{"longfilename.html", "LONGFI~1.HTM"}}},
        {"collisions are numbered in byte order",
         {"ProgramData", "Program Files (x86)", "Program Files"},
         {{"Program Files", "PROGRA~1"}, {"Program Files (x86)", "PROGRA~2"}, {"ProgramData", "PROGRA~3"}}},
        {"leading dots, spaces and inner dots are dropped",
         {".bashrc", "a b.txt", "archive.tar.gz"},
         {{".bashrc", "BASHRC~1"}, {"a b.txt", "AB~1.TXT"}, {"archive.tar.gz", "ARCHIV~1.GZ"}}},
        {"characters a short name cannot hold become underscores, one per character",
         {"x+y=z.c", "caf\xC3\xA9 au lait.txt"},
         {{"x+y=z.c", "X_Y_Z~1.C"}, {"caf\xC3\xA9 au lait.txt", "CAF_AU~1.TXT"}}},
        {"names that are only spaces keep a base", {"   .txt"}, {{"   .txt", "_~1.TXT"}}},
        {"a valid name that differs only in case from another is treated as long",
         {"foo", "FOO"},
         {{"FOO", "FOO"}, {"foo", "FOO~1"}}},
        {"a name already taken by a real entry is skipped",
         {"longfilename.txt", "LONGFI~1.TXT"},
         {{"LONGFI~1.TXT", "LONGFI~1.TXT"}, {"longfilename.txt", "LONGFI~2.TXT"}}},
    };
    // The last dot starts the extension: archive.tar.gz has the base archivetar, cut to ARCHIV,
    // and gives ARCHIV~1.GZ. A leading dot starts none, so .bashrc is all base. In the name with
    // an accent, the two UTF-8 bytes of the letter become one underscore and the spaces go, so the
    // base CAF_AULAIT is cut to CAF_AU. FOO sorts before foo, so it keeps the plain name and foo
    // gets a number.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shortNamesOf(c.names), c.expected);
    }
}

TEST(ShortNamesTest, NumbersBeyondNineShortenTheBaseAndIgnoreListingOrder) {
    std::vector<std::string> names;
    // Eleven names with the same first six characters, just enough to need numbers of two digits.
    for (int i = 0; i <= 10; ++i)
        names.push_back("document" + std::to_string(i) + ".txt");
    const NameMap sorted = shortNamesOf(names);
    // Byte order: document0, document1, document10, document2, ..., document9.
    EXPECT_EQ(sorted.at("document0.txt"), "DOCUME~1.TXT");
    // A dot (0x2E) sorts before 0 (0x30), so document10.txt comes right after document1.txt and is
    // third.
    EXPECT_EQ(sorted.at("document10.txt"), "DOCUME~3.TXT");
    // The base and its number share eight characters: ~10 takes three, so five remain of DOCUMENT.
    EXPECT_EQ(sorted.at("document8.txt"), "DOCUM~10.TXT");
    EXPECT_EQ(sorted.at("document9.txt"), "DOCUM~11.TXT");
    // Numbers must follow the sorted names, not the order in which a directory happens to list
    // them.
    std::reverse(names.begin(), names.end());
    EXPECT_EQ(shortNamesOf(names), sorted);
}

class ShortPathTest : public ::testing::Test {
protected:
    ShortPathTest() {
        resetDriveMap();
        // Program Files and Program Files (x86) lie side by side and share their first six
        // letters, so they become PROGRA~1 and PROGRA~2 in byte order.
        for (const char* file : {"Program Files/Acme Tools/LongExecutable.exe", "Program Files (x86)/old.exe",
                                 "Windows/system32/notepad.exe"}) {
            const fs::path path = fs::path(m_xdg.driveC()) / file;
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "x";
        }
    }

    test::ScopedXdg m_xdg;
};

TEST_F(ShortPathTest, ConvertsExistingPathsBothWays) {
    const struct {
        const char* given;
        const char* longForm;
        const char* shortForm;
    } cases[] = {
        {"c:\\program files\\acme tools\\longexecutable.exe",
         "C:\\Program Files\\Acme Tools\\LongExecutable.exe", "C:\\PROGRA~1\\ACMETO~1\\LONGEX~1.EXE"},
        {"C:\\PROGRA~1\\ACMETO~1\\LONGEX~1.EXE", "C:\\Program Files\\Acme Tools\\LongExecutable.exe",
         "C:\\PROGRA~1\\ACMETO~1\\LONGEX~1.EXE"},
        {"C:\\progra~2\\OLD.EXE", "C:\\Program Files (x86)\\old.exe", "C:\\PROGRA~2\\OLD.EXE"},
        {"C:\\Program Files\\ACMETO~1", "C:\\Program Files\\Acme Tools", "C:\\PROGRA~1\\ACMETO~1"},
        {"c:\\WINDOWS\\System32\\", "C:\\Windows\\system32", "C:\\WINDOWS\\SYSTEM32"},
        {"c:\\", "C:\\", "C:\\"},
    };
    // Each component is matched by its long or its short name, without case, so the two forms may
    // be mixed in one path. A name that is already valid, such as Windows, has no number and is
    // only upper-cased. A trailing backslash is dropped except at the root.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(longPathName(c.given), c.longForm);
        EXPECT_EQ(shortPathName(c.given), c.shortForm);
    }
}

TEST_F(ShortPathTest, PathsThatDoNotExistHaveNoForms) {
    // The reasons differ: no such entry, a number no entry has, a file used as a folder, a drive
    // that is not mapped, and a path without a drive.
    for (const char* missing : {"C:\\Program Files\\Nope.exe", "C:\\PROGRA~9\\old.exe",
                                "C:\\Windows\\system32\\notepad.exe\\deeper", "Q:\\x", "relative\\x"}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(longPathName(missing));
        EXPECT_FALSE(shortPathName(missing));
    }
}

TEST_F(ShortPathTest, ANewEntryOfAKnownFolderRenumbersTheOthers) {
    const fs::path folder = fs::path(m_xdg.driveC()) / "Program Files" / "Acme Tools";
    const auto settle = [&] {
        // Long enough ago that the folder's names may be kept between look-ups.
        fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    };
    settle();
    EXPECT_EQ(shortPathName("C:\\Program Files\\Acme Tools\\LongExecutable.exe"),
              "C:\\PROGRA~1\\ACMETO~1\\LONGEX~1.EXE");
    // A name that sorts first takes ~1; the folder changed, so the kept names are not used.
    std::ofstream(folder / "LongExe Aardvark.exe") << "x";
    // Both bases start with LONGEX once the space is dropped. In byte order the space (0x20) after
    // LongExe sorts before the c of LongExecutable, so the new file takes ~1 and the old one moves
    // to ~2.
    EXPECT_EQ(shortPathName("C:\\Program Files\\Acme Tools\\LongExecutable.exe"),
              "C:\\PROGRA~1\\ACMETO~1\\LONGEX~2.EXE");
    // The folder has an old time again, but its entries differ from those it had after the first
    // settle(), so names kept from then must not answer.
    settle();
    EXPECT_EQ(shortPathName("C:\\Program Files\\Acme Tools\\LongExe Aardvark.exe"),
              "C:\\PROGRA~1\\ACMETO~1\\LONGEX~1.EXE");
    fs::remove(folder / "LongExe Aardvark.exe");
    settle();
    // With the other file gone the number falls back to ~1: a short name depends on the folder's
    // present entries and is not fixed to a file.
    EXPECT_EQ(shortPathName("C:\\Program Files\\Acme Tools\\LongExecutable.exe"),
              "C:\\PROGRA~1\\ACMETO~1\\LONGEX~1.EXE");
}

} // namespace
} // namespace hv
