#pragma once

// Where the rule manager keeps its rule base and parent decisions in the registry (the product's
// Applications, AppsInfo and AppsParent keys), and the single writes through which a remembered
// change is stored the moment it is made rather than at the next full save.

#include "platform/Registry.h"
#include "rules/Apps.h"
#include "rules/ParentDecisions.h"

#include <cstdint>
#include <string>

namespace hv {

// The key under which the file identities of the rule base's applications are recorded.
const std::string& RuleBaseInfoKey();

// True once a rule base has been stored (the Applications key exists); false on a first start.
bool RuleBaseExists(Registry& reg);

bool LoadRuleBase(Registry& reg, CHVApps& apps);
// Rewrites the Applications key from the collection in one transaction.
bool SaveRuleBase(Registry& reg, const CHVApps& apps);

bool LoadParents(Registry& reg, ParentDecisions& parents);
bool SaveParents(Registry& reg, const ParentDecisions& parents);

// Rewrites one application's value from its remembered rules and mode, in one transaction; an
// application left without remembered rules loses its value. With `infoKey`, the file identity is
// recorded under that key in the same transaction.
bool StoreAppRules(Registry& reg, CHVApp& app, const std::string* infoKey = nullptr);

// Writes one parent decision (the path in its key form); a decision for this run only removes a
// stored one instead, so that it is not remembered.
bool StoreParentDecision(Registry& reg, const std::string& key, uint32_t value);

} // namespace hv
