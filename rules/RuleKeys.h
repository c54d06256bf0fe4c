#pragma once

// Where the rule base lives in the current user's part of the registry.

#include "settings/ProductKeys.h"

namespace hv {

// One REG_BINARY value per application: its rules and mode.
inline constexpr const char* kApplicationsKey = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\Applications";
// One 16-byte REG_BINARY value per application: recorded size and last-write time of its executable.
inline constexpr const char* kAppsInfoKey = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\AppsInfo";
// One REG_DWORD value per parent application, named by its lower-case path.
inline constexpr const char* kAppsParentKey = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\AppsParent";
// The subkey of a root that a collection save rewrites.
inline constexpr const char* kApplicationsSubKey = "Applications";

} // namespace hv
