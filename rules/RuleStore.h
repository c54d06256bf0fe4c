#pragma once

// Load and save of applications' rules in the registry (keys in RuleKeys.h, value format in
// StoredRule.h). Every key path is relative to HKEY_CURRENT_USER; the rule manager passes the
// product's keys and the quarantine keys of its own.
//
// The value of an application is named after its key; the " System services" entry uses the key's
// default value. A value that is not REG_BINARY is read as if it were missing. An application without
// a persistent own rule has no value.

#include "platform/Registry.h"
#include "rules/Apps.h"

#include <string>

namespace hv {

// Reads the application's value into its own rules and mode. When the value is missing or empty and
// the key holds a backslash, the value named by the key's file name is read instead (the form the
// default rules may use). Nothing changes when neither exists. Returns whether a value was read.
bool loadAppRules(Registry& reg, CHVApp& app, const std::string& rulesKey);

// Writes the application's persistent own rules and mode; writes nothing, and returns true, when it
// has no persistent own rule. False when the value cannot be written.
bool saveAppRules(Registry& reg, const CHVApp& app, const std::string& rulesKey);

// Replaces the collection's content with every application stored under the rules key: a value name
// with a backslash is the key itself, the empty name is " System services", and a bare file name is
// resolved with ResolveExecutableName (skipped when that gives nothing). Each application's file
// identity is ensured under the info key; a second value that resolves to a key already present is
// dropped. False, with the collection unchanged, when the rules key is missing and cannot be created; a store
// that can only be read is read all the same.
bool loadApps(Registry& reg, CHVApps& apps, const std::string& rulesKey, const std::string& infoKey);

// Deletes the subkey "Applications" of the root with everything in it and writes every application
// under the rules key (callers pass the root followed by "Applications"), all in one transaction: when
// any step fails, or the process dies on the way, the store keeps the rule base it held before.
bool saveApps(Registry& reg, const CHVApps& apps, const std::string& rootKey, const std::string& rulesKey);

} // namespace hv
