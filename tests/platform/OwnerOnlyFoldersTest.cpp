// The program's data and settings folders, and what it writes in them, are its user's alone whatever
// the umask: the folders 0700, the files 0600. Folders and files an earlier version left open to
// others are closed to them.

#include "platform/Diagnostics.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "support/ScopedUmask.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace hv {
namespace {

namespace fs = std::filesystem;
using test::permissionsOf;

TEST(OwnerOnlyFolders, DataFolderAndTraceLog) {
    // With a umask of 0 the kernel masks nothing off a requested mode, so 0700 and 0600 can come
    // only from the modes the code itself sets.
    const test::ScopedUmask permissive(0);
    const test::ScopedXdg xdg;
    const std::string folder = dataFolder();
    EXPECT_EQ(permissionsOf((xdg.dataHome() + "/Norvelle").c_str()), 0700);
    EXPECT_EQ(permissionsOf(folder.c_str()), 0700);
    trace("a line");
    // The name is appended without a slash, so dataFolder() has to return its path with the
    // trailing one.
    EXPECT_EQ(permissionsOf((folder + "trace.log").c_str()), 0600);
}

TEST(OwnerOnlyFolders, DataFolderAndTraceLogLeftOpenByAnEarlierRun) {
    const test::ScopedUmask permissive(0);
    const test::ScopedXdg xdg;
    const std::string folder = xdg.dataHome() + "/Norvelle/Halvane";
    fs::create_directories(folder);
    // Under the umask of 0 the folder was created 0777; chmod pins the mode the test starts from.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    std::ofstream(folder + "/trace.log") << "an earlier line\r\n";
    // The temporary stream above is closed at the end of its statement, so the file is already on
    // disk here.
    ASSERT_EQ(chmod((folder + "/trace.log").c_str(), 0644), 0);

    EXPECT_EQ(permissionsOf(dataFolder().c_str()), 0700);
    trace("a line");
    EXPECT_EQ(permissionsOf((folder + "/trace.log").c_str()), 0600);
}

TEST(OwnerOnlyFolders, FoldersMadeOnTheWayGetTheModeAsked) {
    const test::ScopedUmask permissive(0);
    const test::TempDir dir;
    // Parents made on the way must get 0755 as well; with no umask, a default mode of 0777 would
    // show up here.
    ASSERT_TRUE(ensureDirectory(dir.file("a/b/c"), 0755));
    for (const char* made : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(permissionsOf(dir.file(made).c_str()), 0755) << made;
    ASSERT_TRUE(ensureOwnerOnlyDirectory(dir.file("x/y/")));
    for (const char* made : {"x", "x/y"})
        EXPECT_EQ(permissionsOf(dir.file(made).c_str()), 0700) << made;
}

TEST(OwnerOnlyFolders, SettingsStore) {
    const test::ScopedUmask permissive(0);
    const test::TempDir dir;
    const std::string folder = dir.file("config/halvane");
    // The order matters: the first pass creates the folder and the files whose modes the second
    // loosens, and its registry is destroyed at the end of the pass, before the store is opened
    // again.
    for (bool earlierRun : {false, true}) {
        SCOPED_TRACE(earlierRun ? "folder and files left open by an earlier run" : "first run");
        if (earlierRun) {
            ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
            for (const auto& entry : fs::directory_iterator(folder))
                ASSERT_EQ(chmod(entry.path().c_str(), 0644), 0);
        }
        auto reg = openSqliteRegistry(folder);
        ASSERT_TRUE(reg);
        ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, "SOFTWARE\\Test"), RegStatus::Ok);
        ASSERT_EQ(writeString(*reg, RegRoot::CurrentUser, "SOFTWARE\\Test", "Name", "value"), RegStatus::Ok);
        EXPECT_EQ(permissionsOf(folder.c_str()), 0700);
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_EQ(permissionsOf(entry.path().c_str()), 0600) << entry.path();
            ++files;
        }
        // Without a count an empty folder would pass, since the loop above would check nothing.
        EXPECT_GE(files, 3u) << "one file per root";
    }
}

} // namespace
} // namespace hv
