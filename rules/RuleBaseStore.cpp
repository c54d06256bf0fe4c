/*
 * Binds the general load and save functions to the fixed registry keys of the rule base. Full
 * loads and saves are passed straight on, while StoreAppRules and StoreParentDecision change a
 * single value inside their own transaction, where returning false from the lambda reports
 * failure.
 */
#include "rules/RuleBaseStore.h"

#include "platform/RegistryValues.h"
#include "rules/FileIdentity.h"
#include "rules/RuleKeys.h"
#include "rules/RuleStore.h"

namespace hv {

const std::string& RuleBaseInfoKey() {
    // The constant is a plain character pointer, so a static string is needed for the returned
    // reference to outlive the call.
    static const std::string key = kAppsInfoKey;
    return key;
}

bool RuleBaseExists(Registry& reg) {
    return reg.keyExists(RegRoot::CurrentUser, kApplicationsKey);
}

bool LoadRuleBase(Registry& reg, CHVApps& apps) {
    return loadApps(reg, apps, kApplicationsKey, kAppsInfoKey);
}

bool SaveRuleBase(Registry& reg, const CHVApps& apps) {
    return saveApps(reg, apps, kProductKey, kApplicationsKey);
}

bool LoadParents(Registry& reg, ParentDecisions& parents) {
    return loadParentDecisions(reg, parents, kAppsParentKey);
}

bool SaveParents(Registry& reg, const ParentDecisions& parents) {
    return saveParentDecisions(reg, parents, kAppsParentKey);
}

bool StoreAppRules(Registry& reg, CHVApp& app, const std::string* infoKey) {
    return reg.transaction([&] {
        if (infoKey && !app.IsSystemServices() && !recordFileIdentity(reg, app, *infoKey))
            return false;
        if (reg.createKey(RegRoot::CurrentUser, kApplicationsKey) != RegStatus::Ok)
            return false;
        // The old value has to go first because saveAppRules writes nothing for an application
        // without persistent rules, which would leave the old rules stored. NotFound is normal for
        // an application not stored before.
        const RegStatus removed = reg.deleteValue(RegRoot::CurrentUser, kApplicationsKey, appValueName(app));
        if (removed != RegStatus::Ok && removed != RegStatus::NotFound)
            return false;
        return saveAppRules(reg, app, kApplicationsKey);
    });
}

bool StoreParentDecision(Registry& reg, const std::string& key, uint32_t value) {
    return reg.transaction([&] {
        if (reg.createKey(RegRoot::CurrentUser, kAppsParentKey) != RegStatus::Ok)
            return false;
        // The key is used as given, so callers pass it through parentKey beforehand. A value of
        // 0x01 is written; 0x81 takes the deletion below.
        if ((value & kParentThisRunOnly) == 0)
            return writeDword(reg, RegRoot::CurrentUser, kAppsParentKey, key, value) == RegStatus::Ok;
        const RegStatus removed = reg.deleteValue(RegRoot::CurrentUser, kAppsParentKey, key);
        return removed == RegStatus::Ok || removed == RegStatus::NotFound;
    });
}

} // namespace hv
