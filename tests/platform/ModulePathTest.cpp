/*
 * Checks that modulePath gives the absolute path of the running executable, so renaming the test
 * program means changing the file name expected here.
 */
#include "platform/ModulePath.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(ModulePath, IsThisTestProgram) {
    const std::string& path = modulePath();
    ASSERT_FALSE(path.empty());
    std::filesystem::path p(path);
    EXPECT_TRUE(p.is_absolute());
    EXPECT_EQ(p.filename(), "hv_platform_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(p));
    EXPECT_EQ(&modulePath(), &path) << "read once and kept";
}

} // namespace
} // namespace hv
