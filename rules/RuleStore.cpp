/*
 * Converts between application objects and one binary registry value per application. loadApps
 * lists the value names, resolves each to an application key and lets loadAppRules decode the
 * data; saveApps clears the stored tree and calls saveAppRules for each application. saveAppRules
 * never deletes, so whoever calls it must first remove the old value.
 */
#include "rules/RuleStore.h"

#include "rules/ExecutableSearch.h"
#include "rules/FileIdentity.h"
#include "rules/RuleKeys.h"
#include "rules/StoredRule.h"

#include <optional>
#include <vector>

namespace hv {
namespace {

// The data of a non-empty REG_BINARY value; nothing when the value is missing, empty or of another type.
std::optional<std::vector<uint8_t>> binaryValue(Registry& reg, const std::string& key,
                                                const std::string& name) {
    RegValue value;
    if (reg.queryValue(RegRoot::CurrentUser, key, name, value) != RegStatus::Ok ||
        value.type != RegType::Binary || value.data.empty())
        return std::nullopt;
    return std::move(value.data);
}

// The key a stored value name stands for; empty when a bare file name cannot be resolved.
std::string keyOfValueName(Registry& reg, const std::string& name) {
    if (name.empty())
        return std::string(kSystemServicesKey);
    if (name.find('\\') != std::string::npos)
        return name;
    return ResolveExecutableName(reg, name);
}

std::vector<std::string> valueNames(Registry& reg, const std::string& key) {
    std::vector<std::string> names;
    std::string name;
    // The names are copied out before loadApps starts reading values and recording identities, so
    // that work does not run in the middle of the enumeration.
    for (uint32_t i = 0; reg.enumValue(RegRoot::CurrentUser, key, i, name) == RegStatus::Ok; ++i)
        names.push_back(name);
    return names;
}

} // namespace

bool loadAppRules(Registry& reg, CHVApp& app, const std::string& rulesKey) {
    auto data = binaryValue(reg, rulesKey, appValueName(app));
    // This fallback lets a value stored under a bare file name be read after loadApps has resolved
    // that name to a full path. The full-path value is preferred when both are usable.
    if (!data && app.m_path.find('\\') != std::string::npos)
        data = binaryValue(reg, rulesKey, app.FileName());
    if (!data)
        return false;
    const StoredAppValue value = decodeAppValue(*data);
    // Nothing is cleared beforehand, so the rules are added to an application that should be
    // fresh, as in loadApps.
    for (const StoredRule& rule : value.rules)
        app.AddStoredRule(rule);
    // A value decoded without a mode leaves the application's current mode as it was.
    if (value.mode)
        app.m_mode = *value.mode;
    return true;
}

bool saveAppRules(Registry& reg, const CHVApp& app, const std::string& rulesKey) {
    std::vector<StoredRule> records;
    for (const auto& rule : app.m_rules) {
        if (rule->m_persistent != 0)
            records.push_back(storedRuleFrom(*rule));
    }
    // Success here means nothing was written, not that the stored value is gone.
    if (records.empty())
        return true;
    // Only the low byte of the mode is stored: 0x102 would be saved as 0x02.
    const std::vector<uint8_t> data = encodeAppValue(records, static_cast<uint8_t>(app.m_mode & 0xFF));
    return reg.setValue(RegRoot::CurrentUser, rulesKey, appValueName(app), RegType::Binary, data) ==
           RegStatus::Ok;
}

bool loadApps(Registry& reg, CHVApps& apps, const std::string& rulesKey, const std::string& infoKey) {
    if (!openKeyForLoad(reg, RegRoot::CurrentUser, rulesKey))
        return false;
    apps.ClearApps();
    for (const std::string& name : valueNames(reg, rulesKey)) {
        const std::string key = keyOfValueName(reg, name);
        // A full path and a bare name that resolves to it give the same key, so the second is
        // skipped; which of the two came first does not matter, since loadAppRules looks up the
        // full path first either way.
        if (key.empty() || apps.FindApp(key))
            continue;
        CHVApp app(key);
        // The result is ignored on purpose of the flow: an application whose value cannot be read
        // is still added, without stored rules.
        loadAppRules(reg, app, rulesKey);
        ensureFileIdentity(reg, app, infoKey);
        apps.AddAppCopy(app);
    }
    return true;
}

bool saveApps(Registry& reg, const CHVApps& apps, const std::string& rootKey, const std::string& rulesKey) {
    return reg.transaction([&] {
        // The deleted subkey and `rulesKey` must be the same key, otherwise old values would
        // survive beside the new ones. NotFound covers the first save.
        const RegStatus removed = reg.deleteTree(RegRoot::CurrentUser, rootKey + "\\" + kApplicationsSubKey);
        if (removed != RegStatus::Ok && removed != RegStatus::NotFound)
            return false;
        if (reg.createKey(RegRoot::CurrentUser, rulesKey) != RegStatus::Ok)
            return false;
        for (const auto& app : apps) {
            // An application without persistent rules passes here without leaving a value, so the
            // next loadApps will not bring it back.
            if (!saveAppRules(reg, *app, rulesKey))
                return false;
        }
        return true;
    });
}

} // namespace hv
