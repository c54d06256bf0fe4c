/*
 * Finds the product's programs through the registry and lays their paths out in fixed slots, and
 * gives the controller's own executable a starting rule set. Both take the executable's path from
 * the caller and do nothing for it when that path is empty.
 */
#include "app/OwnComponents.h"

#include "platform/RegistryValues.h"
#include "platform/ShortNames.h"
#include "rules/AppResource.h"
#include "rules/ExecutableSearch.h"
#include "rules/RuleBaseStore.h"

#include <algorithm>

namespace hv {
namespace {

constexpr uint32_t kAllDirectionsLevelsZonesAllowed = 0x3FE;

// Fills two neighbouring slots, so first + 1 must be inside the vector. A path without a long form
// is kept as given, and one without a short form repeats the long slot, so neither slot stays
// empty for a real path.
void fillPair(std::vector<std::string>& slots, size_t first, const std::string& path) {
    slots[first] = longPathName(path).value_or(path);
    slots[first + 1] = shortPathName(path).value_or(slots[first]);
}

std::string withoutQuotes(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    return text;
}

void fillWebServerSlots(Registry& reg, std::vector<std::string>& slots) {
    const std::string webServer = ResolveExecutableName(reg, kWebServerExecutable);
    if (webServer.empty() || !reg.keyExists(RegRoot::ClassesRoot, kWebHelperServerKey))
        return;
    fillPair(slots, 4, webServer);
    // A missing or unreadable value becomes an empty string, which leaves slots 6 and 7 empty
    // while 4 and 5 stay filled.
    const std::string helper =
        withoutQuotes(readString(reg, RegRoot::ClassesRoot, kWebHelperServerKey, "").value_or(std::string()));
    if (!helper.empty())
        fillPair(slots, 6, helper);
}

} // namespace

std::vector<std::string> ownComponentPaths(Registry& reg, const std::string& ownWindowsPath) {
    std::vector<std::string> slots(kOwnPathSlots);
    if (!ownWindowsPath.empty())
        fillPair(slots, 0, ownWindowsPath);
    const std::string service = ResolveExecutableName(reg, kServiceExecutable);
    if (!service.empty())
        fillPair(slots, 2, service);
    fillWebServerSlots(reg, slots);
    return slots;
}

// An existing entry for the executable is left as it is, whatever rules it holds, so this never
// overwrites a user's changes.
bool ensureOwnProgramRule(Registry& reg, CHVManager& manager, const std::string& ownWindowsPath) {
    if (ownWindowsPath.empty() || manager.Apps().FindApp(ownWindowsPath))
        return false;
    CHVApp* app = manager.Apps().AddNewApp(ownWindowsPath);
    if (!app)
        return false;
    CHVAppResource rule;
    rule.m_name = kOwnRuleName;
    rule.m_protocol = 6;
    rule.m_localPortLow = 1024;
    rule.m_localPortHigh = 65535;
    rule.m_remotePortLow = 80;
    rule.m_remotePortHigh = 80;
    rule.m_flags = kAllDirectionsLevelsZonesAllowed;
    rule.m_persistent = 1;
    app->AddRuleCopy(rule);
    manager.PushRules();
    // Its file identity is recorded with it, so that the start-up pass can tell when it changes.
    StoreAppRules(reg, *app, &RuleBaseInfoKey());
    return true;
}

} // namespace hv
