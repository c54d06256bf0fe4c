#pragma once

// The trusted software publishers a fresh installation starts with.

#include <array>
#include <set>
#include <string>

namespace hv {

inline constexpr size_t kBuiltinPublisherCount = 51;

// The 51 names in their table order; a few appear twice, which the trusted set collapses.
const std::array<const char*, kBuiltinPublisherCount>& builtinPublisherNames();

// The same names as the trusted set holds them: sorted by exact text, without duplicates.
std::set<std::string> builtinPublisherSet();

} // namespace hv
