#pragma once

// Decisions about parent applications (applications through which another one reaches the network),
// kept in memory as a map from lower-case path to a value with two bits, and stored under the
// AppsParent key as one REG_DWORD per decision: 1 allowed, 0 denied. Decisions made for the current run only
// are never written.

#include "platform/Registry.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace hv {

inline constexpr uint32_t kParentAllowed = 0x01;
inline constexpr uint32_t kParentThisRunOnly = 0x80;

using ParentDecisions = std::map<std::string, uint32_t>;

// The form of a path that keys the map and names the stored value: ASCII letters lowered, other bytes
// kept.
std::string parentKey(std::string_view path);

// Replaces the map with the stored decisions. A value of another type than REG_DWORD reads as 0; a
// name without a backslash is resolved with ResolveExecutableName and skipped when that gives nothing.
// False, with the map unchanged, when the key is missing and cannot be created; a store that can only
// be read is read all the same.
bool loadParentDecisions(Registry& reg, ParentDecisions& decisions, const std::string& key);

// Rewrites the key with every decision whose kParentThisRunOnly bit is clear, in one transaction, so a
// failed or interrupted save keeps the decisions stored before.
bool saveParentDecisions(Registry& reg, const ParentDecisions& decisions, const std::string& key);

} // namespace hv
