/*
 * Moves parent decisions between the registry key and the in-memory map. Loading copies the stored
 * pairs out first, then turns each name into a full lower-case path; saving empties the key and
 * writes the map back inside a transaction. Both directions pass names through parentKey, so
 * spellings that differ only in ASCII case share one entry.
 */
#include "rules/ParentDecisions.h"

#include "platform/AsciiCase.h"
#include "platform/RegistryValues.h"
#include "rules/ExecutableSearch.h"

#include <utility>
#include <vector>

namespace hv {
namespace {

std::vector<std::pair<std::string, uint32_t>> storedValues(Registry& reg, const std::string& key) {
    std::vector<std::pair<std::string, uint32_t>> values;
    std::string name;
    RegValue value;
    // Any status other than Ok ends the listing, so a read error looks like the end of the key.
    for (uint32_t i = 0; reg.enumValue(RegRoot::CurrentUser, key, i, name, &value) == RegStatus::Ok; ++i)
        values.emplace_back(name, decodeDword(value).value_or(0));
    return values;
}

bool deleteAllValues(Registry& reg, const std::string& key) {
    std::string name;
    // Index 0 is asked for each time because a deletion moves the remaining values down; a rising
    // index would skip some.
    while (reg.enumValue(RegRoot::CurrentUser, key, 0, name) == RegStatus::Ok) {
        if (reg.deleteValue(RegRoot::CurrentUser, key, name) != RegStatus::Ok)
            return false;
    }
    return true;
}

} // namespace

std::string parentKey(std::string_view path) {
    return toLowerAscii(path);
}

bool loadParentDecisions(Registry& reg, ParentDecisions& decisions, const std::string& key) {
    if (!openKeyForLoad(reg, RegRoot::CurrentUser, key))
        return false;
    decisions.clear();
    for (const auto& [name, value] : storedValues(reg, key)) {
        std::string path = name;
        if (path.find('\\') == std::string::npos) {
            path = ResolveExecutableName(reg, name);
            if (path.empty())
                continue;
        }
        // When two stored names lead to the same path, the one enumerated later wins.
        decisions[parentKey(path)] = value;
    }
    return true;
}

bool saveParentDecisions(Registry& reg, const ParentDecisions& decisions, const std::string& key) {
    return reg.transaction([&] {
        if (reg.createKey(RegRoot::CurrentUser, key) != RegStatus::Ok || !deleteAllValues(reg, key))
            return false;
        for (const auto& [path, value] : decisions) {
            // A value of 0x81 is skipped and 0x01 is written. As the key was emptied above,
            // skipping also drops an older stored decision for that path.
            if ((value & kParentThisRunOnly) != 0)
                continue;
            if (writeDword(reg, RegRoot::CurrentUser, key, parentKey(path), value) != RegStatus::Ok)
                return false;
        }
        return true;
    });
}

} // namespace hv
