#include "platform/Wow64.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(Wow64Test, NotRedirectedUnlessForced) {
    EXPECT_FALSE(isWow64Process());
    setWow64ForTesting(true);
    EXPECT_TRUE(isWow64Process());
    setWow64ForTesting(false);
    EXPECT_FALSE(isWow64Process());
}

TEST(Wow64Test, RedirectionSwitchesDoNothingAndReportZero) {
    void* cookie = reinterpret_cast<void*>(1);
    EXPECT_EQ(wow64DisableRedirection(&cookie), 0);
    EXPECT_EQ(cookie, nullptr);
    EXPECT_EQ(wow64RevertRedirection(cookie), 0);
    EXPECT_EQ(wow64DisableRedirection(nullptr), 0);
    Wow64RedirectionGuard guard; // pairs the calls; nothing to observe but that it is harmless
}

} // namespace
} // namespace hv
