#pragma once

// The current user's registry keys of the product, shared by the settings and the rule base.

namespace hv {

inline constexpr char kProductKey[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0";
inline constexpr char kGeneralSettingsKey[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\General Settings";

} // namespace hv
