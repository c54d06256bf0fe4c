/*
 * Checks how the folder of a program's resources is derived from the program's path, and what the
 * running test program finds for itself. The first two tests pass paths to resourceFolderOf, with
 * and without a real folder tree behind them. The last uses resourceFolder, resourceFile and
 * companionProgram, so it depends on the build having put the resources and halvane-reg beside the
 * test program.
 */
#include "platform/InstallLayout.h"

#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace hv {
namespace {

namespace fs = std::filesystem;

// Where the resources of a program are looked for, in trees laid out under a temporary folder.
TEST(InstallLayout, ResourcesAreUnderShareWhenInstalledAndBesideTheProgramOtherwise) {
    struct Case {
        const char* layout;
        std::vector<const char*> folders; // made under the tree
        std::vector<const char*> files;   // made under the tree
        const char* executable;
        const char* expected; // relative to the tree
    };
    // A share/halvane folder next to the program's own folder wins, so the /usr/local case must
    // not pick the one in /usr. If it is absent, or is a plain file, the answer is the program's
    // folder.
    const Case cases[] = {
        {"installed in /usr", {"usr/bin", "usr/share/halvane"}, {}, "usr/bin/halvane", "usr/share/halvane"},
        {"the daemon in sbin",
         {"usr/sbin", "usr/share/halvane"},
         {},
         "usr/sbin/halvane-host",
         "usr/share/halvane"},
        {"installed in /usr/local",
         {"usr/local/bin", "usr/local/share/halvane", "usr/share/halvane"},
         {},
         "usr/local/bin/halvane",
         "usr/local/share/halvane"},
        {"the build folder", {"build/bin/html"}, {"build/bin/dhv.ini"}, "build/bin/halvane", "build/bin"},
        {"a share folder of other programs only",
         {"opt/bin", "opt/share/doc"},
         {},
         "opt/bin/halvane",
         "opt/bin"},
        {"share/halvane is a file",
         {"opt/bin", "opt/share"},
         {"opt/share/halvane"},
         "opt/bin/halvane",
         "opt/bin"},
    };
    for (const Case& c : cases) {
        // A new tree for each case, so that no folder of an earlier layout can be found.
        test::TempDir tree;
        for (const char* folder : c.folders)
            fs::create_directories(tree.file(folder));
        for (const char* file : c.files)
            std::ofstream(tree.file(file)) << "x";
        // The executable itself is not created in any case; its path is enough.
        EXPECT_EQ(resourceFolderOf(tree.file(c.executable)), tree.file(c.expected)) << c.layout;
    }
}

TEST(InstallLayout, APathWithoutAFolderHasNoResources) {
    EXPECT_EQ(resourceFolderOf(""), "");
    EXPECT_EQ(resourceFolderOf("halvane"), "");
    // The root folder must keep its slash, since cutting the path before the last slash would
    // leave nothing.
    EXPECT_EQ(resourceFolderOf("/halvane"), "/");
}

TEST(InstallLayout, ThisTestProgramFindsTheBuildFoldersResourcesAndProgramsBesideIt) {
    // The test programs are built into the programs' folder, where the build copies the resources.
    EXPECT_EQ(resourceFolder(), HV_BIN_DIR);
    EXPECT_EQ(&resourceFolder(), &resourceFolder()) << "found once and kept";
    EXPECT_EQ(resourceFile("dhv.ini"), std::string(HV_BIN_DIR) + "/dhv.ini");
    EXPECT_TRUE(fs::is_regular_file(resourceFile("hvnames.ini")));
    EXPECT_TRUE(fs::is_regular_file(resourceFile("html/main.htm")));
    EXPECT_EQ(companionProgram("halvane-reg"), std::string(HV_BIN_DIR) + "/halvane-reg");
}

} // namespace
} // namespace hv
