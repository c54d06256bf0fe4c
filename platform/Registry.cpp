/*
 * Maps root names and key paths between their text and the form a store takes, and finds the
 * spelling under which a key was first written. Both root name lookups read one table, so an entry
 * added there serves reading and writing alike. Paths are cut into components first and then
 * matched level by level through the Registry interface; nothing is remembered between calls.
 */
#include "platform/Registry.h"

#include "platform/AsciiCase.h"
#include "platform/Environment.h"

namespace hv {

namespace {

struct RootName {
    RegRoot root;
    const char* full;
    const char* abbreviation;
};

constexpr RootName kRootNames[] = {
    {RegRoot::CurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {RegRoot::LocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
    {RegRoot::ClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
};

} // namespace

std::string defaultRegistryDirectory() {
    return configHome() + "/halvane";
}

const char* regRootName(RegRoot root) {
    for (const RootName& r : kRootNames) {
        if (r.root == root)
            return r.full;
    }
    return "";
}

std::optional<RegRoot> parseRegRoot(std::string_view name) {
    for (const RootName& r : kRootNames) {
        if (equalsIgnoreCase(name, r.full) || equalsIgnoreCase(name, r.abbreviation))
            return r.root;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> splitRegPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t pos = 0;
    // An empty path still makes one pass, whose empty part is dropped, so the root gives an empty
    // list rather than null. "\A\\B\" gives A and B.
    while (pos <= path.size()) {
        size_t end = path.find('\\', pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        if (part.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (!part.empty())
            parts.emplace_back(part);
        pos = end + 1;
    }
    return parts;
}

bool regValueNameValid(std::string_view name) {
    return name.find('\0') == std::string_view::npos;
}

std::optional<std::string> regStoredPath(Registry& reg, RegRoot root, std::string_view path) {
    const auto parts = splitRegPath(path);
    if (!parts)
        return std::nullopt;
    std::string stored;
    for (const std::string& part : *parts) {
        std::string name;
        bool found = false;
        // The test of found comes before the next enumeration, which would otherwise overwrite the
        // matching name. Any status but Ok ends the scan, so a failed enumeration gives null just
        // as a missing key does.
        for (uint32_t i = 0; !found && reg.enumSubKey(root, stored, i, name) == RegStatus::Ok; ++i)
            found = equalsIgnoreCase(name, part);
        if (!found)
            return std::nullopt;
        // The stored spelling, not the caller's, is carried down to the next level: "software\foo"
        // can become "SOFTWARE\Foo".
        stored += stored.empty() ? name : "\\" + name;
    }
    return stored;
}

bool openKeyForLoad(Registry& reg, RegRoot root, std::string_view path) {
    return reg.keyExists(root, path) || reg.createKey(root, path) == RegStatus::Ok;
}

} // namespace hv
