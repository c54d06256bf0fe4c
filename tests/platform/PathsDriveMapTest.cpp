/*
 * Checks the translation between Windows paths and host paths, from parsing the text up to the
 * table of mapped drives. Parsing is tested alone on literal strings; the fixture's tests create
 * files under a private drive C: or map further letters, then compare what the conversions and
 * drive queries return. The drive table outlives a single test, so the fixture resets it on both
 * sides. Z: stands for the host's root, which gives absolute host paths outside the other drives a
 * Windows form.
 */
#include "platform/DriveMap.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace hv {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, since an ofstream does not create them and would fail without a
// sound, leaving the later look-up without its file.
void touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

// A drive C: of its own, with no extra drive mapped before or after the test.
class DriveMapTest : public ::testing::Test {
protected:
    // m_xdg is constructed before this body and destroyed after the destructor's, so both resets
    // run while the test's own folders are in force.
    DriveMapTest() { resetDriveMap(); }
    ~DriveMapTest() override { resetDriveMap(); }

    // The slash is added here, so relative must not begin with one, or the expected strings would
    // hold it twice.
    std::string c(const std::string& relative) const { return m_xdg.driveC() + "/" + relative; }

    test::ScopedXdg m_xdg;
};

TEST(WindowsPathTest, ParsesAndNormalises) {
    const struct {
        const char* text;
        const char* expected; // nullptr: no parse
    } cases[] = {
        {"C:\\Program Files\\X\\x.exe", "C:\\Program Files\\X\\x.exe"},
        {"c:/a//b/", "C:\\a\\b"},
        {"C:", "C:\\"},
        {"C:\\", "C:\\"},
        {"C:relative", "C:\\relative"},
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
        {"C:\\..\\..\\etc\\passwd", "C:\\etc\\passwd"},
        {"\\\\?\\d:\\x", "D:\\x"},
        {"\\\\server\\share\\x", nullptr},
        {"relative\\x.exe", nullptr},
        {"\\rooted", nullptr},
        {"", nullptr},
        {"1:\\x", nullptr},
    };
    // The letter is upper-cased, both kinds of slash separate, and dot components are resolved in
    // the text: C:\a\.\b\..\c drops the dot, lets .. take back b and gives C:\a\c. At the root ..
    // has nothing left to remove and is dropped. C:relative is read as starting at the root.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<WindowsPath> parsed = parseWindowsPath(c.text);
        if (!c.expected) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(formatWindowsPath(*parsed), c.expected);
    }
    // The length is given because a plain literal would end at the NUL and parse as C:\a. All six
    // characters reach the parser, which must refuse the embedded NUL.
    EXPECT_FALSE(parseWindowsPath(std::string_view("C:\\a\0b", 6)));
}

TEST_F(DriveMapTest, ResolvesComponentsWithoutCase) {
    touch(c("Program Files/Acme/App.EXE"));
    // These two folders need a host file system that tells case apart. In byte order DATA comes
    // before Data, since A (0x41) sorts before a (0x61), so the spelling data, which matches
    // neither exactly, resolves to DATA.
    touch(c("Data/one"));
    touch(c("DATA/two"));
    const struct {
        const char* windows;
        std::string host;
    } cases[] = {
        {"C:\\program files\\ACME\\app.exe", c("Program Files/Acme/App.EXE")},
        {"c:\\Program Files\\Missing\\Sub\\x.exe", c("Program Files/Missing/Sub/x.exe")},
        // After a missing component nothing is looked up, even if a later name would match.
        {"C:\\nothere\\program files", c("nothere/program files")},
        {"C:\\Data\\one", c("Data/one")}, // the exact spelling wins
        {"C:\\data\\two", c("DATA/two")}, // otherwise the first in byte order
        {"C:\\..\\..\\outside", c("outside")},
        {"C:\\", m_xdg.driveC()},
        {"Z:\\usr\\bin\\curl", "/usr/bin/curl"},
        {"z:\\", "/"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.windows);
        EXPECT_EQ(windowsToHostPath(tc.windows), tc.host);
    }
    EXPECT_FALSE(windowsToHostPath("Q:\\unmapped"));
    EXPECT_FALSE(windowsToHostPath("\\\\server\\share"));
}

TEST_F(DriveMapTest, HostPathsTakeTheMostSpecificDrive) {
    test::TempDir other;
    // The folder can be reached through Z: as well, since that drive covers the whole host; the
    // longer root of D: has to win.
    ASSERT_TRUE(mapDrive('d', other.path(), DriveType::Remote));
    const struct {
        std::string host;
        const char* windows; // nullptr: no Windows form
    } cases[] = {
        {"/usr/bin/curl", "Z:\\usr\\bin\\curl"},
        {"/", "Z:\\"},
        {"/a/../b//c/", "Z:\\b\\c"},
        {c("Windows/x.exe"), "C:\\Windows\\x.exe"},
        {m_xdg.driveC(), "C:\\"},
        {other.file("share/f.txt"), "D:\\share\\f.txt"},
        {"relative/x", nullptr},
        {"", nullptr},
        {"/tmp/back\\slash", nullptr},
    };
    // A host path is normalised before it is given a drive, so /a/../b//c/ is reported as Z:\b\c.
    // A backslash inside a host name gives no result, because in the Windows form it would read as
    // a separator.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.host);
        std::optional<std::string> windows = hostToWindowsPath(tc.host);
        if (!tc.windows) {
            EXPECT_FALSE(windows);
            continue;
        }
        EXPECT_EQ(windows, tc.windows);
    }
}

TEST_F(DriveMapTest, HostAndWindowsFormsRoundTrip) {
    touch(c("Program Files/Acme/App.exe"));
    const std::string host = c("Program Files/Acme/App.exe");
    std::optional<std::string> windows = hostToWindowsPath(host);
    ASSERT_TRUE(windows);
    EXPECT_EQ(windowsToHostPath(*windows), host);
}

TEST_F(DriveMapTest, MapsOnlyLettersOtherThanCAndZToAbsoluteFolders) {
    test::TempDir folder;
    EXPECT_FALSE(mapDrive('C', folder.path(), DriveType::Removable));
    EXPECT_FALSE(mapDrive('z', folder.path(), DriveType::Removable));
    EXPECT_FALSE(mapDrive('1', folder.path(), DriveType::Removable));
    EXPECT_FALSE(mapDrive('D', "relative/folder", DriveType::Removable));
    // The refused calls above leave D free for this one. The trailing slash does not survive into
    // the root that driveHostRoot() reports.
    EXPECT_TRUE(mapDrive('d', folder.path() + "/", DriveType::Removable));
    EXPECT_EQ(driveHostRoot('D'), folder.path());
    EXPECT_EQ(driveHostRoot('C'), m_xdg.driveC());
    EXPECT_TRUE(unmapDrive('D'));
    // The first call removed the mapping, so a second finds nothing and reports false.
    EXPECT_FALSE(unmapDrive('D'));
    EXPECT_FALSE(driveHostRoot('D'));
}

TEST_F(DriveMapTest, ReportsDriveTypesOfRoots) {
    test::TempDir folder;
    const struct {
        char letter;
        DriveType type;
    } mapped[] = {{'D', DriveType::Removable}, {'E', DriveType::CdRom},   {'F', DriveType::Remote},
                  {'G', DriveType::RamDisk},   {'H', DriveType::Unknown}, {'I', DriveType::Fixed}};
    // One folder serves all six letters, so the differing types can come only from the mappings
    // and not from the folder.
    for (const auto& m : mapped)
        ASSERT_TRUE(mapDrive(m.letter, folder.path(), m.type));
    const struct {
        const char* root;
        DriveType type;
    } cases[] = {
        {"C:\\", DriveType::Fixed},
        {"c:", DriveType::Fixed},
        {"Z:/", DriveType::Fixed},
        {"D:\\", DriveType::Removable},
        {"e:\\", DriveType::CdRom},
        {"F:\\", DriveType::Remote},
        {"G:\\", DriveType::RamDisk},
        {"H:\\", DriveType::Unknown},
        {"I:\\", DriveType::Fixed},
        {"Q:\\", DriveType::NoRootDir},
        {"C:\\Windows", DriveType::NoRootDir},
        {"C:x", DriveType::NoRootDir},
        {"", DriveType::NoRootDir},
        {"\\\\server\\share\\", DriveType::NoRootDir},
    };
    // A root is a letter and colon, alone or followed by one slash of either kind. C:\Windows and
    // C:x lie on a mapped drive but are no roots, so they get the same answer as the unmapped Q:.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.root);
        EXPECT_EQ(driveType(tc.root), tc.type);
    }
    // The values are those GetDriveType reports, which stored settings and callers compare against.
    EXPECT_EQ(static_cast<unsigned>(driveType("D:\\")), 2u);
    // 5 is DRIVE_CDROM, as 2 above is DRIVE_REMOVABLE, so the enumerators cannot be renumbered
    // freely.
    EXPECT_EQ(static_cast<unsigned>(driveType("E:\\")), 5u);
}

} // namespace
} // namespace hv
