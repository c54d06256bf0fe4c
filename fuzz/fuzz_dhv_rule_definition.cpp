// The default-rule file is a text file beside the executable that anyone with access to the program's
// folder can edit: reading its sections and rule lines must be safe for any bytes, and a rule read
// from it must carry only the flags a definition can set and fields that fit its protocol.

#include "platform/IniFile.h"
#include "rules/RuleDefinition.h"
#include "rules/StoredRule.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

constexpr uint32_t kDefinitionFlags = hv::RF_ALLOW | hv::RF_INBOUND | hv::RF_OUTBOUND | hv::RF_LEVEL_LOW |
                                      hv::RF_LEVEL_MEDIUM | hv::RF_LEVEL_HIGH;

void checkRule(std::string_view line, const hv::StoredRule& rule) {
    check(line.size() <= hv::kDefaultRuleLineLimit);
    check((rule.flags & ~kDefinitionFlags) == 0);
    check(rule.name.size() <= hv::kMaxRuleNameLength);
    check(rule.protocol <= 0xFF);
    const bool ported = rule.protocol == hv::kProtocolTcp || rule.protocol == hv::kProtocolUdp;
    if (!ported)
        check(rule.localPortLow == 0 && rule.localPortHigh == 0 && rule.remotePortLow == 0 &&
              rule.remotePortHigh == 0);
    if (rule.protocol != hv::kProtocolIcmp)
        check(rule.icmpTypes == 0);
    const hv::StoredRuleBytes bytes = hv::encodeStoredRule(rule);
    check(hv::decodeStoredRule(bytes) == rule);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The input as one rule line, as it would come from a section.
    if (auto rule = hv::parseRuleLine(text))
        checkRule(text, *rule);
    // The input as a whole file: every line of every section.
    const hv::IniFile ini = hv::IniFile::parse(text);
    for (const std::string& section : ini.sectionNames()) {
        check(!section.empty());
        for (const std::string& line : ini.sectionLines(section)) {
            check(!line.empty() && line.find('\n') == std::string::npos);
            if (auto rule = hv::parseRuleLine(line))
                checkRule(line, *rule);
        }
    }
    return 0;
}
