#pragma once

// The permission editor's view of one permission entry: which categories it lists, which of its three
// answers (Ask, Allow, Deny) each stored value stands for, and what a click on an answer stores; and
// its caller's part: what the editor opens with for an application of the process list, and how its
// OK reaches the permission table.

#include "inspection/PermissionBlock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

class CPermissionTable;

enum class PermissionChoice { Ask, Allow, Deny };

// The categories the editor lists, in order: all but 10, 11, 14 (set together with 13), 15 and 18,
// which keep their values.
const std::vector<uint32_t>& editableCategories();

// 0xFF asks, 0 denies, any other value allows.
PermissionChoice choiceOf(uint8_t value);

// Stores the answer's value (0xFF, 1 or 0) for the category, and for its partner of the two
// window-message categories. False, nothing changed, for a category the editor does not list.
bool choosePermission(PermissionValues& values, uint32_t category, PermissionChoice choice);

// What the editor opens with for one application: a copy of its entry's values, the application text
// and the image path.
struct PermissionEditorInput {
    PermissionValues values{};
    std::string appText;
    std::string imagePath;
};

// The application text: the description, or the file name of the path when there is none, followed
// by ", " and the version when there is one.
std::string permissionEditorAppText(std::string_view description, std::string_view path,
                                    std::string_view version);

// The editor's input for the application at `path` as its process list row names it; nothing without
// a permission block or without an entry for the path, and the editor then does not open.
std::optional<PermissionEditorInput> permissionEditorInput(const CPermissionTable& table,
                                                           std::string_view path,
                                                           std::string_view description,
                                                           std::string_view version);

// The editor's OK: `edited` goes into the entry of `path`, which the driver reads at once. Only the
// categories the user changed (where `edited` differs from `opened`, the values the editor opened
// with) are written, so that an answer an alert stored meanwhile for another category stands. An
// entry that went away while the editor was open is made again with all of `edited`. False, nothing
// written, without a permission block or when the list has no room left.
bool applyEditedPermissions(CPermissionTable& table, std::string_view path, const PermissionValues& opened,
                            const PermissionValues& edited);

} // namespace hv
