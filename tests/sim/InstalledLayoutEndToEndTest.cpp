// The controller as a package installs it: its program in PREFIX/bin and its resources in
// PREFIX/share/halvane, wherever PREFIX lies. The real program is laid out in a temporary tree and
// started there; with no driver to reach it ends at once, after saying which resources it misses.

#include "app/InstalledResources.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace hv {
namespace {

namespace fs = std::filesystem;

constexpr int kExitNoDriver = 3;

// The controller at `path`: a hard link to the built program where the tree shares its file system,
// a copy elsewhere. A link of the symbolic kind would not do: the kernel names the program by the
// file the link points to.
void placeController(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::error_code error;
    fs::create_hard_link(std::string(HV_BIN_DIR) + "/halvane", path, error);
    if (error)
        fs::copy_file(std::string(HV_BIN_DIR) + "/halvane", path);
}

void placeResource(const std::string& folder, const std::string& file) {
    fs::create_directories(fs::path(folder + "/" + file).parent_path());
    fs::copy_file(std::string(HV_BIN_DIR) + "/" + file, folder + "/" + file);
}

bool says(const std::string& output, const std::string& path) {
    return output.find("halvane: " + path + " is missing: the installation is incomplete") !=
           std::string::npos;
}

TEST(InstalledLayoutEndToEnd, TheControllerReadsItsResourcesFromShareBesideItsBinFolder) {
    test::ScopedXdg xdg;
    test::TempDir tree;
    const std::string share = tree.file("usr/share/halvane");
    placeController(tree.file("usr/bin/halvane"));
    // Everything but the help pages; the copies beside the program must not stand in for them.
    for (const std::string& file : neededResources())
        if (!file.starts_with("help/"))
            placeResource(share, file);
    placeResource(tree.file("usr/bin"), "help/Main_Menu.html");

    const test::RunResult run = test::runProgram(tree.file("usr/bin/halvane"), {"--headless"});
    EXPECT_EQ(run.exitCode, kExitNoDriver) << run.output;
    EXPECT_TRUE(says(run.output, share + "/help/Main_Menu.html")) << run.output;
    for (const std::string& file : neededResources()) {
        if (!file.starts_with("help/")) {
            EXPECT_FALSE(says(run.output, share + "/" + file)) << file << "\n" << run.output;
        }
    }
}

TEST(InstalledLayoutEndToEnd, WithoutShareTheControllerReadsItsResourcesBesideItself) {
    test::ScopedXdg xdg;
    test::TempDir tree;
    placeController(tree.file("build/bin/halvane"));
    placeResource(tree.file("build/bin"), "dhv.ini");

    const test::RunResult run = test::runProgram(tree.file("build/bin/halvane"), {"--headless"});
    EXPECT_EQ(run.exitCode, kExitNoDriver) << run.output;
    EXPECT_FALSE(says(run.output, tree.file("build/bin/dhv.ini"))) << run.output;
    for (const std::string& file : neededResources()) {
        if (file != "dhv.ini") {
            EXPECT_TRUE(says(run.output, tree.file("build/bin/" + file))) << file << "\n" << run.output;
        }
    }
}

} // namespace
} // namespace hv
