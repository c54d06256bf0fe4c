// Decisions about parent applications in memory and in the registry.

#include "rules/ParentDecisions.h"

#include "RulesMachine.h"
#include "platform/RegistryValues.h"
#include "rules/RuleKeys.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

class ParentDecisionStore : public test::RulesMachine {};

TEST_F(ParentDecisionStore, OnlyRememberedDecisionsAreWritten) {
    // Bit 0x80 keeps a decision out of the registry whatever the low bit says. Of these four, 0x01
    // and 0x00 are written as 1 and 0, while 0x81 and 0x80 must leave no value behind.
    const ParentDecisions decisions{
        {"c:\\a\\allowed.exe", 0x01},
        {"c:\\a\\denied.exe", 0x00},
        {"c:\\a\\run-allow.exe", 0x81},
        {"c:\\a\\run-deny.exe", 0x80},
    };
    ASSERT_TRUE(saveParentDecisions(reg(), decisions, kAppsParentKey));
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, kAppsParentKey, "c:\\a\\allowed.exe"), 1u);
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, kAppsParentKey, "c:\\a\\denied.exe"), 0u);

    // The map starts with an entry the key does not hold, so the comparison below also shows that
    // a successful load replaces the map instead of merging into it.
    ParentDecisions loaded{{"c:\\stale.exe", 1}};
    ASSERT_TRUE(loadParentDecisions(reg(), loaded, kAppsParentKey));
    EXPECT_EQ(loaded, (ParentDecisions{{"c:\\a\\allowed.exe", 1}, {"c:\\a\\denied.exe", 0}}))
        << "decisions for this run survive neither a save nor a restart";

    // Saving again drops what is no longer in the map.
    ASSERT_TRUE(saveParentDecisions(reg(), ParentDecisions{{"c:\\a\\denied.exe", 0}}, kAppsParentKey));
    ASSERT_TRUE(loadParentDecisions(reg(), loaded, kAppsParentKey));
    EXPECT_EQ(loaded, (ParentDecisions{{"c:\\a\\denied.exe", 0}}));
}

TEST_F(ParentDecisionStore, LoadingLowersNamesResolvesBareOnesAndReadsOtherTypesAsZero) {
    // Gives the bare name rundll32.exe a file to resolve to. No file is made for nowhere.exe, so
    // that value has to be missing from the result.
    putFile("Windows/system32/Rundll32.exe");
    const std::string key = kAppsParentKey;
    ASSERT_EQ(reg().createKey(RegRoot::CurrentUser, key), RegStatus::Ok);
    ASSERT_EQ(writeDword(reg(), RegRoot::CurrentUser, key, "C:\\Mixed\\Case.EXE", 1), RegStatus::Ok);
    ASSERT_EQ(writeDword(reg(), RegRoot::CurrentUser, key, "rundll32.exe", 1), RegStatus::Ok);
    ASSERT_EQ(writeDword(reg(), RegRoot::CurrentUser, key, "nowhere.exe", 1), RegStatus::Ok);
    ASSERT_EQ(writeString(reg(), RegRoot::CurrentUser, key, "C:\\text.exe", "1"), RegStatus::Ok);
    // Two bytes under a Dword type: the value is too short to be read as a number, so it counts as
    // 0 although its first byte is 1.
    const uint8_t shortDword[2] = {1, 0};
    ASSERT_EQ(reg().setValue(RegRoot::CurrentUser, key, "C:\\short.exe", RegType::Dword, shortDword),
              RegStatus::Ok);

    ParentDecisions loaded;
    ASSERT_TRUE(loadParentDecisions(reg(), loaded, key));
    EXPECT_EQ(loaded, (ParentDecisions{{"c:\\mixed\\case.exe", 1},
                                       {"c:\\windows\\system32\\rundll32.exe", 1},
                                       {"c:\\text.exe", 0},
                                       {"c:\\short.exe", 0}}));
}

TEST_F(ParentDecisionStore, AKeyThatCannotBeOpenedChangesNothing) {
    ParentDecisions decisions{{"c:\\a.exe", 1}};
    // The explicit length of 7 keeps the embedded NUL and the text after it; without it the string
    // would end at "Bad" and be an ordinary key name.
    const std::string bad("Bad\0Key", 7);
    EXPECT_FALSE(loadParentDecisions(reg(), decisions, bad));
    EXPECT_EQ(decisions.size(), 1u);
    EXPECT_FALSE(saveParentDecisions(reg(), decisions, bad));
}

} // namespace
} // namespace hv
