#include "inspection/PermissionEditing.h"

#include <algorithm>

namespace hv {

const std::vector<uint32_t>& editableCategories() {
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
    if (value == 0xFF)
        return PermissionChoice::Ask;
    return value == 0 ? PermissionChoice::Deny : PermissionChoice::Allow;
}

bool choosePermission(PermissionValues& values, uint32_t category, PermissionChoice choice) {
    const auto& listed = editableCategories();
    if (std::find(listed.begin(), listed.end(), category) == listed.end())
        return false;
    const uint8_t value = choice == PermissionChoice::Ask ? 0xFF : choice == PermissionChoice::Allow ? 1 : 0;
    return setCategoryValue(std::span<uint8_t, kCategoryCount>(values), category, value);
}

} // namespace hv
