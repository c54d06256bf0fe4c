#pragma once

// The product's own programs as the driver is told about them at start-up, and the rule set the
// program gives itself so that its own web traffic never raises an alert.

#include "platform/Registry.h"
#include "rules/Manager.h"

#include <string>
#include <vector>

namespace hv {

inline constexpr size_t kOwnPathSlots = 8;
// The product's service, and the web server helper whose COM server may also belong to the product.
inline constexpr char kServiceExecutable[] = "hvsvc.exe";
inline constexpr char kWebServerExecutable[] = "inetinfo.exe";
inline constexpr char kWebHelperServerKey[] = "CLSID\\{031B673A-3F92-4a63-96F9-A6B0402EF3B1}\\LocalServer32";
// The name of the rule the program's own rule set starts with.
inline constexpr char kOwnRuleName[] = "Primary HTTP Connection";

// Eight 260-byte slots the driver is told about, each path in long then short form: 0-1 the program's
// own file, 2-3 the service found by ResolveExecutableName, and, only when the web server is found
// the same way and its helper's COM server key opens, 4-5 the web server and 6-7 the helper's server
// (the key's default value without its double quotes). Slots that name nothing stay empty.
std::vector<std::string> ownComponentPaths(Registry& reg, const std::string& ownWindowsPath);

// Gives the program's own executable its rule set when the rule base has none: one rule, "Primary
// HTTP Connection", TCP from local ports 1024-65535 to remote port 80, every direction, level and
// zone, allowed. The new set is stored with its file identity and the rule tables are pushed. True when it
// was created.
bool ensureOwnProgramRule(Registry& reg, CHVManager& manager, const std::string& ownWindowsPath);

} // namespace hv
