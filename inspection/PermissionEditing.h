#pragma once

// The permission editor's view of one permission entry: which categories it lists, which of its three
// answers (Ask, Allow, Deny) each stored value stands for, and what a click on an answer stores.

#include "inspection/PermissionBlock.h"

#include <cstdint>
#include <vector>

namespace hv {

enum class PermissionChoice { Ask, Allow, Deny };

// The categories the editor lists, in order: all but 10, 11, 14 (set together with 13), 15 and 18,
// which keep their values.
const std::vector<uint32_t>& editableCategories();

// 0xFF asks, 0 denies, any other value allows.
PermissionChoice choiceOf(uint8_t value);

// Stores the answer's value (0xFF, 1 or 0) for the category, and for its partner of the two
// window-message categories. False, nothing changed, for a category the editor does not list.
bool choosePermission(PermissionValues& values, uint32_t category, PermissionChoice choice);

} // namespace hv
