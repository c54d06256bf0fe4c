/*
 * Checks how the simulated Windows machine names its special folders, expands %NAME% references
 * and finds files along its search path. These build on one another: the PATH variable is expanded
 * and split into search folders, and searchPath() looks through the caller's folders and then
 * those, returning the spelling found on disk. Machine variables and the drive map are shared
 * state that tests change, so the fixture resets both before and after each test. Files are
 * created under its private drive C:.
 */
#include "platform/DriveMap.h"
#include "platform/Environment.h"
#include "platform/MachineEnvironment.h"
#include "platform/SearchPath.h"
#include "platform/SpecialFolders.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace hv {
namespace {

namespace fs = std::filesystem;

// Drive C:, the XDG folders and the machine's variables of the test's own.
class MachineTest : public ::testing::Test {
protected:
    MachineTest() {
        resetDriveMap();
        resetMachineEnvironment();
    }
    // The body runs before m_xdg is destroyed, so the shared tables are back to their defaults
    // before the folders behind them go.
    ~MachineTest() override {
        resetMachineEnvironment();
        resetDriveMap();
    }

    void touch(const std::string& relative) const {
        // relative must not start with a slash: fs::path's operator/ would then discard the
        // drive's root and the file would be written elsewhere on the host.
        const fs::path path = fs::path(m_xdg.driveC()) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    // The Windows form of a host folder outside drive C:.
    static std::string onZ(const std::string& host) {
        std::string out = "Z:" + host;
        std::replace(out.begin(), out.end(), '/', '\\');
        return out;
    }

    test::ScopedXdg m_xdg;
};

TEST_F(MachineTest, SpecialFoldersOfTheSimulatedMachine) {
    const struct {
        SpecialFolder folder;
        std::string path;
    } cases[] = {
        {SpecialFolder::Windows, "C:\\Windows"},
        {SpecialFolder::System, "C:\\Windows\\system32"},
        {SpecialFolder::ProgramFiles, "C:\\Program Files"},
        {SpecialFolder::CommonProgramFiles, "C:\\Program Files\\Common Files"},
        {SpecialFolder::CommonAppData, onZ(m_xdg.dataHome())},
        {SpecialFolder::LocalAppData, onZ(m_xdg.cacheHome())},
        {SpecialFolder::AppData, onZ(m_xdg.configHome())},
    };
    // The three application data folders follow the XDG folders, which are not expected under C:
    // but through the host root on Z:.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(specialFolderPath(c.folder), c.path);
    }
}

TEST_F(MachineTest, SpecialFolderCanBeCreated) {
    // Shows that the folder is not there beforehand, so its existence below is the work of the
    // true argument. The path returned is the same with or without that argument.
    EXPECT_FALSE(fs::exists(m_xdg.driveC() + "/Program Files"));
    EXPECT_EQ(specialFolderPath(SpecialFolder::ProgramFiles, true), "C:\\Program Files");
    EXPECT_TRUE(fs::is_directory(m_xdg.driveC() + "/Program Files"));
}

TEST_F(MachineTest, ExpandsEnvironmentReferencesLikeWindows) {
    // Holds a reference itself, to show that expansion makes a single pass over the text.
    setMachineVariable("Custom", "%SystemRoot%");
    setMachineVariable("TEMP", "C:\\Temp");
    const struct {
        const char* text;
        std::string expected;
    } cases[] = {
        {"%SystemRoot%\\system32\\drivers", "C:\\Windows\\system32\\drivers"},
        {"%WINDIR%;%systemdrive%", "C:\\Windows;C:"},
        {"%ProgramFiles%\\Acme\\%CommonProgramFiles%",
         "C:\\Program Files\\Acme\\C:\\Program Files\\Common Files"},
        {"%ALLUSERSPROFILE%", onZ(m_xdg.dataHome())},
        {"%NOPE%", "%NOPE%"},
        {"%NOPE%TEMP%", "%NOPEC:\\Temp"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"50% of %TEMP%", "50% of C:\\Temp"}, // "% of %" is unknown, its closing "%" opens "%TEMP%"
        {"%TMP%", onZ(tempDirectory())},
        {"%Custom%", "%SystemRoot%"}, // values are not expanded again
        {"", ""},
        {"no references", "no references"},
    };
    // A name that is not found is copied with its opening percent sign, and its closing one may
    // open the next reference. In %NOPE%TEMP% the text %NOPE is kept, then %TEMP% is replaced,
    // giving %NOPEC:\Temp. TMP was not set above, so it still has its default, the host's
    // temporary folder, while TEMP has the new value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expandEnvironmentStrings(c.text), c.expected);
    }
}

TEST_F(MachineTest, VariablesCanBeRemovedAndRestored) {
    // Names are looked up without regard to case, here and for SYSTEMROOT below.
    EXPECT_EQ(machineVariable("path"), "C:\\Windows\\system32;C:\\Windows");
    removeMachineVariable("SystemRoot");
    EXPECT_FALSE(machineVariable("SYSTEMROOT"));
    // A removed variable is treated like an unknown one: its reference stays in the text instead
    // of becoming empty.
    EXPECT_EQ(expandEnvironmentStrings("%SystemRoot%"), "%SystemRoot%");
    resetMachineEnvironment();
    EXPECT_EQ(machineVariable("SystemRoot"), "C:\\Windows");
}

TEST_F(MachineTest, SearchFoldersComeFromThePathVariable) {
    // Splitting at the semicolons gives five pieces and an empty tail. Spaces and quotes around a
    // folder are stripped, empty pieces are dropped and %SystemRoot% is expanded, which leaves
    // three folders in their order.
    setMachineVariable("PATH", " \"C:\\Tools\" ;;%SystemRoot%\\system32; C:\\Windows ;");
    EXPECT_EQ(machineSearchFolders(),
              (std::vector<std::string>{"C:\\Tools", "C:\\Windows\\system32", "C:\\Windows"}));
}

TEST_F(MachineTest, SearchPathFindsFilesInOrderWithTheirRealSpelling) {
    // The default PATH says system32, while this folder is made as System32; results must show the
    // names on disk and not those of the variable or the caller.
    touch("Windows/System32/Notepad.EXE");
    touch("Windows/notepad.exe");
    touch("Windows/regedit.exe");
    touch("Windows/readme");
    touch("Tools/notepad.exe");
    touch("Tools/sub/inner.exe");
    // A folder with an executable's name in the first place searched, to prove that a match must
    // be a file.
    fs::create_directories(m_xdg.driveC() + "/Windows/System32/folder.exe");
    const std::vector<std::string> tools = {"c:\\TOOLS"};
    const struct {
        const char* name;
        std::vector<std::string> first;
        const char* extension;
        const char* found; // nullptr: not found
    } cases[] = {
        {"notepad.exe", {}, "", "C:\\Windows\\System32\\Notepad.EXE"}, // system32 comes before Windows
        {"NOTEPAD", {}, ".exe", "C:\\Windows\\System32\\Notepad.EXE"},
        {"notepad.exe", tools, "", "C:\\Tools\\notepad.exe"}, // the caller's folders come first
        {"regedit.exe", tools, "", "C:\\Windows\\regedit.exe"},
        {"readme", {}, ".exe", nullptr}, // the extension is appended...
        {"readme", {}, "", "C:\\Windows\\readme"},
        {"notepad.com", {}, ".exe", nullptr}, // ...only to a name without one
        {"sub\\inner.exe", tools, "", "C:\\Tools\\sub\\inner.exe"},
        {"folder.exe", {}, "", nullptr}, // folders are not files
        {"c:\\tools\\NOTEPAD.EXE", {}, "", "C:\\Tools\\notepad.exe"},
        {"c:\\tools\\missing.exe", {}, "", nullptr},
        {"missing.exe", tools, ".exe", nullptr},
        {"", tools, ".exe", nullptr},
    };
    // A name with a drive is looked up directly, so c:\tools\NOTEPAD.EXE is found although no
    // search folder is given. A relative name may have folders in it: sub\inner.exe is joined to
    // each search folder in turn.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> found = searchPath(c.name, c.first, c.extension);
        if (!c.found) {
            EXPECT_FALSE(found);
            continue;
        }
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(MachineTest, SearchPathFollowsAChangedPath) {
    touch("Tools/tool.exe");
    // Tools is not on the default PATH. The same call succeeds after the change, so the folders
    // must be worked out again from the variable and not kept from this look-up.
    EXPECT_FALSE(searchPath("tool.exe"));
    setMachineVariable("PATH", "%SystemDrive%\\tools");
    EXPECT_EQ(searchPath("tool.exe"), "C:\\Tools\\tool.exe");
}

} // namespace
} // namespace hv
