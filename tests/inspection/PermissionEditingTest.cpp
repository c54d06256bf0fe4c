// What the permission editor lists and stores for one permission entry.

#include "inspection/PermissionEditing.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(PermissionEditing, ListsEveryCategoryButTheHiddenOnesInOrder) {
    EXPECT_EQ(editableCategories(),
              (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16, 17, 19}));
}

TEST(PermissionEditing, ChoicesOfStoredValues) {
    EXPECT_EQ(choiceOf(0xFF), PermissionChoice::Ask);
    EXPECT_EQ(choiceOf(0), PermissionChoice::Deny);
    for (uint8_t value : {1, 2, 0x7F, 0xFE})
        EXPECT_EQ(choiceOf(value), PermissionChoice::Allow) << int(value);
}

TEST(PermissionEditing, AChoiceStoresItsValueAndWindowMessagesMoveTogether) {
    struct Case {
        uint32_t category;
        PermissionChoice choice;
        uint8_t value;
    };
    const Case cases[] = {{0, PermissionChoice::Deny, 0},
                          {5, PermissionChoice::Allow, 1},
                          {19, PermissionChoice::Ask, 0xFF},
                          {13, PermissionChoice::Deny, 0}};
    for (const Case& c : cases) {
        PermissionValues values;
        values.fill(0x11);
        ASSERT_TRUE(choosePermission(values, c.category, c.choice));
        EXPECT_EQ(values[c.category], c.value) << c.category;
        for (uint32_t other = 0; other < kCategoryCount; ++other) {
            if (other != c.category && !(c.category == 13 && other == 14)) {
                EXPECT_EQ(values[other], 0x11) << c.category << " changed " << other;
            }
        }
        if (c.category == 13) {
            EXPECT_EQ(values[14], c.value);
        }
    }
}

TEST(PermissionEditing, HiddenCategoriesKeepTheirValues) {
    for (uint32_t category : {10u, 11u, 14u, 15u, 18u, 20u}) {
        PermissionValues values;
        values.fill(1);
        EXPECT_FALSE(choosePermission(values, category, PermissionChoice::Deny)) << category;
        for (uint8_t value : values)
            EXPECT_EQ(value, 1);
    }
}

} // namespace
} // namespace hv
