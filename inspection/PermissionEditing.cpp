/*
 * Carries one program's permissions from the table to an editor and back. permissionEditorInput
 * hands out a copy of the entry's values, choiceOf and choosePermission translate between stored
 * bytes and the three choices, and applyEditedPermissions writes the result to the table. The
 * caller keeps the values as they were opened, because the last step compares against them.
 */
#include "inspection/PermissionEditing.h"

#include "inspection/Permissions.h"

#include <algorithm>

namespace hv {

const std::vector<uint32_t>& editableCategories() {
    // Built on the first call and shared afterwards. Of the categories 0 to 19 it keeps 15; 14
    // needs no line of its own, since setCategoryValue writes it together with 13.
    static const std::vector<uint32_t> categories = [] {
        std::vector<uint32_t> listed;
        for (uint32_t category = 0; category < kCategoryCount; ++category)
            if (category != 10 && category != 11 && category != 14 && category != 15 && category != 18)
                listed.push_back(category);
        return listed;
    }();
    return categories;
}

PermissionChoice choiceOf(uint8_t value) {
    // Only 0xFF and 0 have a fixed meaning; any other byte, such as 5, reads as Allow, while
    // choosePermission writes Allow as 1.
    if (value == 0xFF)
        return PermissionChoice::Ask;
    return value == 0 ? PermissionChoice::Deny : PermissionChoice::Allow;
}

bool choosePermission(PermissionValues& values, uint32_t category, PermissionChoice choice) {
    // Stricter than setCategoryValue: 14 is refused here, though it is a valid category there.
    const auto& listed = editableCategories();
    if (std::find(listed.begin(), listed.end(), category) == listed.end())
        return false;
    const uint8_t value = choice == PermissionChoice::Ask ? 0xFF : choice == PermissionChoice::Allow ? 1 : 0;
    return setCategoryValue(std::span<uint8_t, kCategoryCount>(values), category, value);
}

std::string permissionEditorAppText(std::string_view description, std::string_view path,
                                    std::string_view version) {
    std::string text(description);
    if (text.empty()) {
        // For "c:\x\tool.exe" the last backslash is at 4, which gives "tool.exe", and with version
        // "1.2" the text is "tool.exe, 1.2". Without a backslash the whole path is used.
        const size_t slash = path.rfind('\\');
        text = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    }
    if (!version.empty())
        text.append(", ").append(version);
    return text;
}

std::optional<PermissionEditorInput> permissionEditorInput(const CPermissionTable& table,
                                                           std::string_view path,
                                                           std::string_view description,
                                                           std::string_view version) {
    const std::optional<size_t> index = table.FindPermissionEntry(path);
    if (!index)
        return std::nullopt;
    PermissionEditorInput input;
    const auto values = table.Block()->monitorValues(*index);
    std::copy(values.begin(), values.end(), input.values.begin());
    input.appText = permissionEditorAppText(description, path, version);
    input.imagePath = std::string(path);
    return input;
}

bool applyEditedPermissions(CPermissionTable& table, std::string_view path, const PermissionValues& opened,
                            const PermissionValues& edited) {
    if (!table.Block())
        return false;
    // One change for the whole entry, so that the process list is drawn again once.
    auto change = table.Changed.Change();
    // Asked once, before the loop: a path without an entry gets every value written. Asking again
    // after the first write could find the new entry and skip the values that equal the opened
    // ones.
    const bool present = table.FindPermissionEntry(path).has_value();
    for (uint32_t category = 0; category < kCategoryCount; ++category) {
        if (present && edited[category] == opened[category])
            continue;
        // A refusal ends the loop, and the categories written before it keep their new values.
        if (!table.SetPermission(path, category, edited[category]))
            return false;
    }
    return true;
}

} // namespace hv
