/*
 * Fills a temporary folder with a one-byte file for each needed resource, then removes or replaces
 * one at a time and expects the check to name exactly that path.
 */
#include "app/InstalledResources.h"

#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace hv {
namespace {

namespace fs = std::filesystem;

// A resource folder holding every needed file.
void fillResources(const test::TempDir& folder) {
    for (const std::string& file : neededResources()) {
        // An output stream creates no folders, so a name with a subfolder would otherwise write
        // nothing, without an error.
        fs::create_directories(fs::path(folder.file(file)).parent_path());
        std::ofstream(folder.file(file)) << "x";
    }
}

TEST(InstalledResources, ACompleteFolderMissesNothing) {
    test::TempDir folder;
    fillResources(folder);
    EXPECT_TRUE(missingResources(folder.path()).empty());
}

TEST(InstalledResources, EachFileMissingOrNotAFileIsNamedWithItsPath) {
    for (const std::string& file : neededResources()) {
        // The second round puts a folder under the removed file's name, so a check that only asked
        // whether the path exists would fail here.
        for (bool folderInItsPlace : {false, true}) {
            test::TempDir folder;
            fillResources(folder);
            fs::remove(folder.file(file));
            if (folderInItsPlace)
                fs::create_directory(folder.file(file));
            EXPECT_EQ(missingResources(folder.path()), std::vector<std::string>{folder.file(file)})
                << file << (folderInItsPlace ? " (a folder)" : "");
        }
    }
}

TEST(InstalledResources, WithoutAFolderEveryFileIsMissing) {
    EXPECT_EQ(missingResources(""), neededResources());
    test::TempDir folder;
    EXPECT_EQ(missingResources(folder.path()).size(), neededResources().size());
}

} // namespace
} // namespace hv
