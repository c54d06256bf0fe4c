// What the permission editor lists and stores for one permission entry, and how its caller opens it
// and takes its OK into the permission table.

#include "inspection/PermissionEditing.h"

#include "InspectionMachine.h"
#include "inspection/Permissions.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// Checks permission editing in two steps: first the plain functions that list categories,
// translate stored bytes to choices and write a choice into a set of values, then the caller that
// works on a real permission table. The caller takes a copy of an entry, the edit happens on a
// second copy, and OK compares the two to decide what goes into the table. The table may change
// between opening and OK, so the later tests alter it in that gap.
TEST(PermissionEditing, ListsEveryCategoryButTheHiddenOnesInOrder) {
    EXPECT_EQ(editableCategories(),
              (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16, 17, 19}));
}

// Only 0xFF and 0 have a meaning of their own; the other values tried, from 1 to 0xFE, read as
// Allow.
TEST(PermissionEditing, ChoicesOfStoredValues) {
    EXPECT_EQ(choiceOf(0xFF), PermissionChoice::Ask);
    EXPECT_EQ(choiceOf(0), PermissionChoice::Deny);
    for (uint8_t value : {1, 2, 0x7F, 0xFE})
        EXPECT_EQ(choiceOf(value), PermissionChoice::Allow) << int(value);
}

// Category 13 carries 14 with it, although 14 is not in the editable list.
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
        // 0x11 is a value none of the choices store, so a category that was written by mistake
        // stands out.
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
    // Five of these exist but are hidden; 20 is one past the last category and must be refused
    // without writing outside the array.
    for (uint32_t category : {10u, 11u, 14u, 15u, 18u, 20u}) {
        PermissionValues values;
        values.fill(1);
        EXPECT_FALSE(choosePermission(values, category, PermissionChoice::Deny)) << category;
        for (uint8_t value : values)
            EXPECT_EQ(value, 1);
    }
}

TEST(PermissionEditing, TheApplicationTextIsTheDescriptionOrFileNameWithTheVersion) {
    struct Case {
        const char* description;
        const char* path;
        const char* version;
        const char* text;
    };
    const Case cases[] = {
        {"Editor", "c:\\apps\\editor.exe", "2.4.1", "Editor, 2.4.1"},
        {"Editor", "c:\\apps\\editor.exe", "", "Editor"},
        {"", "c:\\apps\\editor.exe", "1.0", "editor.exe, 1.0"},
        {"", "c:\\apps\\editor.exe", "", "editor.exe"},
        {"", "system", "", "system"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(permissionEditorAppText(c.description, c.path, c.version), c.text) << c.path;
}

// Gives each test a table with its own block and counts the change notices. The subscription is
// declared after the table, so it is destroyed first.
class PermissionEditorCaller : public test::InspectionMachine {
protected:
    void SetUp() override {
        PermissionSources sources;
        sources.iniPath = m_files.file("dhv.ini");
        sources.ownPath = "C:\\Program Files\\Halvane\\HV6.exe";
        m_table = std::make_unique<CPermissionTable>(reg(), m_device, sources);
        ASSERT_TRUE(m_table->CreatePermissionBlock());
        m_changes = m_table->Changed.Subscribe([this] { ++m_changed; });
    }

    // Returns a copy, so later changes to the table do not alter what a test has in hand. A
    // missing entry fails the test but still returns, with zeros in place of values.
    PermissionValues stored(std::string_view path) {
        PermissionValues values{};
        const std::optional<size_t> index = m_table->FindPermissionEntry(path);
        EXPECT_TRUE(index.has_value()) << path;
        if (index) {
            const auto span = m_table->Block()->monitorValues(*index);
            std::copy(span.begin(), span.end(), values.begin());
        }
        return values;
    }

    const std::string m_path = "c:\\apps\\editor.exe";
    std::unique_ptr<CPermissionTable> m_table;
    Subscription m_changes;
    int m_changed = 0;
};

TEST_F(PermissionEditorCaller, OpensOnACopyOfAnExistingEntryOnly) {
    EXPECT_FALSE(permissionEditorInput(*m_table, m_path, "Editor", "1.0")) << "no entry: nothing opens";
    m_table->SetPermission(m_path, 3, kPermDenied);
    // The lookup ignores case, while the image path comes back below in the spelling passed in
    // here.
    const std::optional<PermissionEditorInput> input =
        permissionEditorInput(*m_table, "C:\\Apps\\Editor.exe", "Editor", "1.0");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->values, stored(m_path));
    EXPECT_EQ(input->values[3], kPermDenied);
    EXPECT_EQ(input->appText, "Editor, 1.0");
    EXPECT_EQ(input->imagePath, "C:\\Apps\\Editor.exe");
}

// OK writes just the categories where opened and edited differ, here 0, 13 and 14. Category 5 is
// equal in both copies, so the value stored meanwhile is left alone; writing the whole edited copy
// would put it back to Ask.
TEST_F(PermissionEditorCaller, OkWritesTheChangedCategoriesOverTheEntryAsItStandsNow) {
    m_table->SetPermission(m_path, 18, kPermDenied);
    const PermissionValues opened = permissionEditorInput(*m_table, m_path, "", "")->values;
    PermissionValues edited = opened;
    ASSERT_TRUE(choosePermission(edited, 0, PermissionChoice::Allow));
    ASSERT_TRUE(choosePermission(edited, 13, PermissionChoice::Deny));
    // While the editor was open, an alert's remembered answer stored category 5.
    m_table->SetPermission(m_path, 5, kPermAllowed);
    // Earlier calls may have raised notices of their own; counting starts at OK, where three
    // changed categories must give one notice.
    m_changed = 0;

    ASSERT_TRUE(applyEditedPermissions(*m_table, m_path, opened, edited));
    const PermissionValues now = stored(m_path);
    EXPECT_EQ(now[0], kPermAllowed);
    EXPECT_EQ(now[13], kPermDenied);
    EXPECT_EQ(now[14], kPermDenied);
    EXPECT_EQ(now[5], kPermAllowed) << "the answer given meanwhile stands";
    EXPECT_EQ(now[18], kPermDenied);
    EXPECT_EQ(m_changed, 1) << "the list is told once";
}

// With the entry gone there is nothing to lay the differences over, so the whole edited copy is
// stored. Writing only category 2 would lose the denial in category 18, which both copies share.
TEST_F(PermissionEditorCaller, OkMakesAnEntryThatWentAwayAgainFromTheEditedCopy) {
    m_table->SetPermission(m_path, 18, kPermDenied);
    const PermissionValues opened = permissionEditorInput(*m_table, m_path, "", "")->values;
    PermissionValues edited = opened;
    ASSERT_TRUE(choosePermission(edited, 2, PermissionChoice::Deny));
    ASSERT_TRUE(m_table->RemovePermissionEntry(m_path));

    ASSERT_TRUE(applyEditedPermissions(*m_table, m_path, opened, edited));
    EXPECT_EQ(stored(m_path), edited);
}

TEST(PermissionEditing, OkWithoutAPermissionBlockWritesNothing) {
    test::RecordingDevice device;
    auto reg = makeMemoryRegistry();
    // CreatePermissionBlock is not called here, so the table has no block to read or write, and
    // both functions must report that by an empty or false result.
    CPermissionTable table(*reg, device);
    PermissionValues values;
    values.fill(kPermAsk);
    EXPECT_FALSE(applyEditedPermissions(table, "c:\\apps\\editor.exe", values, values));
    EXPECT_FALSE(permissionEditorInput(table, "c:\\apps\\editor.exe", "", ""));
}

} // namespace
} // namespace hv
