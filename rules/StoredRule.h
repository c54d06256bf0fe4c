#pragma once

// The stored form of rules: the 276-byte rule record and the registry value of one application, which
// is its records in order followed by one byte holding the application's mode.
//
// Record layout (little-endian):
//   0   256  name, terminated by a zero byte, at most 255 characters, zero after the terminator
//   256   2  protocol
//   258   2  local port low      260  2  local port high
//   262   2  remote port low     264  2  remote port high
//   266   2  reserved, zero
//   268   4  ICMP types
//   272   4  flags

#include "rules/AppResource.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hv {

inline constexpr size_t kStoredRuleSize = 276;
inline constexpr size_t kStoredRuleNameSize = 256;

struct StoredRule {
    std::string name; // at most kMaxRuleNameLength bytes once encoded
    uint16_t protocol = 0;
    uint16_t localPortLow = 0;
    uint16_t localPortHigh = 0;
    uint16_t remotePortLow = 0;
    uint16_t remotePortHigh = 0;
    uint32_t icmpTypes = 0;
    uint32_t flags = 0;

    bool operator==(const StoredRule&) const = default;
};

using StoredRuleBytes = std::array<uint8_t, kStoredRuleSize>;

// The record's fields of a rule (its id and persistent flag are not stored).
StoredRule storedRuleFrom(const CHVAppResource& rule);

// The name is cut to its first 255 bytes, never inside a UTF-8 character, and at a zero byte it may
// hold; every byte not written is zero.
StoredRuleBytes encodeStoredRule(const StoredRule& rule);
// Reads one record. The name runs to its zero byte and is at most 255 bytes long.
StoredRule decodeStoredRule(std::span<const uint8_t, kStoredRuleSize> bytes);

// The name as it is stored: cut to at most 255 bytes without splitting a UTF-8 character, and ended
// at a zero byte.
std::string storedRuleName(const std::string& name);

struct StoredAppValue {
    std::vector<StoredRule> rules;
    std::optional<uint8_t> mode; // the first byte after the whole records, when there is one
};

// Every whole record in order; the first byte after them is the mode and further bytes are ignored.
// A value shorter than one record holds no rules.
StoredAppValue decodeAppValue(std::span<const uint8_t> data);
// N records followed by the mode's low byte: N * 276 + 1 bytes.
std::vector<uint8_t> encodeAppValue(const std::vector<StoredRule>& rules, uint8_t mode);

} // namespace hv
