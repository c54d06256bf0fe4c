#pragma once

// The rule lines of the default-rule file: "name=definition", where the definition is a row of
// blank-separated fields whose layout depends on the protocol:
//
//   TCP (6), UDP (17)  protocol action directions localLow-localHigh remoteLow-remoteHigh levels
//   ICMP (1)           protocol action directions icmpTypesHex levels
//   any other          protocol action directions levels
//
// for example "Web=6 A O 1024-65535 80-80 LMH". The action letter "A" allows and any other character
// denies; the directions word sets RF_INBOUND for an "I" and RF_OUTBOUND for an "O"; the levels word
// sets RF_LEVEL_LOW, RF_LEVEL_MEDIUM and RF_LEVEL_HIGH for "L", "M" and "H". Letters are upper case and
// count by presence, in any order. Zone flags are never set from a definition.
//
// Fields are read in order, the way a scanf format reads them: numbers may follow any blanks, the "-"
// of a range must follow its first number directly, and the first field that does not match ends the
// reading, so that it and every field after it stay 0. A definition without an action letter allows.
// A direction or level word longer than 9 characters is read past but not taken, so its flags stay
// clear. A number that does not fit its field (a port above 65535, a protocol above 255, an ICMP mask
// beyond 32 bits, any negative number) counts as a mismatch rather than being wrapped into a different
// port or protocol.

#include "rules/StoredRule.h"

#include <optional>
#include <string_view>

namespace hv {

// The longest default-rule file line taken. A longer line is skipped, not cut: cutting would end the
// definition early and store a different rule (a remote port 80 cut to 8).
constexpr size_t kDefaultRuleLineLimit = 259;
// The longest direction or level word that is taken.
constexpr size_t kDefinitionWordLimit = 9;

// The record of a definition; its name is left empty.
StoredRule parseRuleDefinition(std::string_view definition);

// The record of a rule line: the name is the text in front of the first "=" (cut to 255 bytes when
// stored), the definition the text after it. Nothing for a line without "=" or one longer than
// kDefaultRuleLineLimit.
[[nodiscard]] std::optional<StoredRule> parseRuleLine(std::string_view line);

} // namespace hv
