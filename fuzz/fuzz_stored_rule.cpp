// Application values under Applications\ can be edited by anyone with access to the user's registry:
// decoding any bytes must be safe, keep every whole record, and what decodes must encode back to the
// same rules and mode.

#include "rules/App.h"
#include "rules/StoredRule.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const hv::StoredAppValue value = hv::decodeAppValue(bytes);
    check(value.rules.size() == size / hv::kStoredRuleSize);
    check(value.mode.has_value() == (size % hv::kStoredRuleSize != 0));
    for (const hv::StoredRule& rule : value.rules) {
        check(rule.name.size() <= hv::kMaxRuleNameLength);
        check(rule.name.find('\0') == std::string::npos);
        check(hv::decodeStoredRule(hv::encodeStoredRule(rule)) == rule);
    }
    if (value.mode) {
        const std::vector<uint8_t> again = hv::encodeAppValue(value.rules, *value.mode);
        const hv::StoredAppValue back = hv::decodeAppValue(again);
        check(back.rules == value.rules && back.mode == value.mode);
    }
    // Loading builds rules from the records as they are.
    hv::CHVApp app;
    for (const hv::StoredRule& rule : value.rules)
        check(hv::storedRuleFrom(*app.AddStoredRule(rule)) == rule);
    return 0;
}
