/*
 * These tests pin down how ini text becomes section names and lists of lines, from text held in
 * memory and from files on disk. Parsing joins key and value as key=value without the blanks
 * around them, and the two list calls then return copies limited by a buffer size counted as
 * null-terminated strings plus one closing null. The last test checks which dhv.ini the program
 * finds as its resource.
 */
#include "platform/IniFile.h"
#include "platform/InstallLayout.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hv {
namespace {

using Lines = std::vector<std::string>;

TEST(IniFileTest, SectionsAndLinesAsTheProfileFunctionsGiveThem) {
    // The unclosed [broken does not end the section before it, so x=1 still counts for
    // svchost.exe. The line under [] turns up in no listed section. The second [System] joins the
    // first whatever its case: its line goes to the end and the first spelling stays.
    const IniFile ini = IniFile::parse("\xEF\xBB\xBF"
                                       "stray=line before any section\r\n"
                                       "[SYSTEM]\r\n"
                                       "  DNS =  17 A O 1024-65535 53-53 LMH  \r\n"
                                       "; a comment = not a line\r\n"
                                       "\r\n"
                                       "   Parent Allowed   \r\n"
                                       "[ svchost.exe ]\n"
                                       "Process Monitor 1 0 1\n"
                                       "[broken\n"
                                       "x=1\n"
                                       "[]\n"
                                       "lost=1\n"
                                       "[System]\n"
                                       "More=47 A O LMH");
    EXPECT_EQ(ini.sectionNames(), (Lines{"SYSTEM", "svchost.exe"}));
    EXPECT_EQ(ini.sectionLines("SYSTEM"),
              (Lines{"DNS=17 A O 1024-65535 53-53 LMH", "Parent Allowed", "More=47 A O LMH"}));
    EXPECT_EQ(ini.sectionLines("SVCHOST.EXE"), (Lines{"Process Monitor 1 0 1", "x=1"}));
    EXPECT_TRUE(ini.sectionLines("missing").empty());
}

TEST(IniFileTest, ListsStopAtTheBufferAndNeverCutAnEntry) {
    const IniFile ini = IniFile::parse("[a]\nabc=1\nde=22\n[bb]\n[ccc]\n");
    // Names: "a\0bb\0ccc\0\0" takes 10 bytes.
    EXPECT_EQ(ini.sectionNames(10), (Lines{"a", "bb", "ccc"}));
    // One byte short: "a" and "bb" with their nulls take 5 bytes and the closing null makes 6, so
    // "ccc" with its 4 bytes is dropped whole.
    EXPECT_EQ(ini.sectionNames(9), (Lines{"a", "bb"}));
    EXPECT_EQ(ini.sectionNames(1), Lines{});
    // Lines: "abc=1\0de=22\0\0" takes 13 bytes.
    EXPECT_EQ(ini.sectionLines("a", 13), (Lines{"abc=1", "de=22"}));
    EXPECT_EQ(ini.sectionLines("a", 12), (Lines{"abc=1"}));
}

TEST(IniFileTest, DefaultBufferHoldsLongSections) {
    std::string text = "[big]\n";
    for (int i = 0; i < 5000; ++i)
        text += "rule" + std::to_string(i) + "=47 A O LMH\n";
    const Lines lines = IniFile::parse(text).sectionLines("big");
    // Starts at 1 for the closing null of the list; each line then adds its own null.
    size_t used = 1;
    for (const std::string& line : lines)
        used += line.size() + 1;
    EXPECT_LE(used, kIniListBufferSize);
    EXPECT_LT(lines.size(), 5000u);
    EXPECT_EQ(lines.front(), "rule0=47 A O LMH");
    EXPECT_EQ(lines.back(), "rule" + std::to_string(lines.size() - 1) + "=47 A O LMH");
}

TEST(IniFileTest, LoadReadsAFileAndAMissingOneIsEmpty) {
    test::TempDir dir;
    std::ofstream(dir.file("x.ini")) << "[services]\n80=www\n";
    EXPECT_EQ(IniFile::load(dir.file("x.ini")).sectionLines("services"), (Lines{"80=www"}));
    EXPECT_TRUE(IniFile::load(dir.file("missing.ini")).sectionNames().empty());
}

TEST(IniFileTest, TheDefaultRulesAreFoundInTheResourceFolder) {
    const std::string path = resourceFile("dhv.ini");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path, std::string(HV_BIN_DIR) + "/dhv.ini");
}

} // namespace
} // namespace hv
