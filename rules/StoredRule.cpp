/*
 * Converts rules between StoredRule, the fixed-size record and the registry value of one
 * application. encodeAppValue joins the records that encodeStoredRule makes and adds the mode
 * byte; decodeAppValue cuts them apart again by size alone, as the value carries no count. Names
 * pass through storedRuleName on the way out, so a name that is too long or holds a zero byte
 * comes back shortened.
 */
#include "rules/StoredRule.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace hv {
namespace {

// Encoding and decoding share these offsets. Moving one would make values already stored read
// wrongly. The last field ends at 272 + 4 = 276, the record size.
constexpr size_t kProtocolOffset = 256;
constexpr size_t kLocalLowOffset = 258;
constexpr size_t kLocalHighOffset = 260;
constexpr size_t kRemoteLowOffset = 262;
constexpr size_t kRemoteHighOffset = 264;
constexpr size_t kIcmpTypesOffset = 268;
constexpr size_t kFlagsOffset = 272;

bool isUtf8Continuation(char c) {
    // Continuation bytes have the top bits 10: 0xA9 & 0xC0 is 0x80, while a lead byte such as 0xC3
    // gives 0xC0.
    return (static_cast<uint8_t>(c) & 0xC0) == 0x80;
}

} // namespace

StoredRule storedRuleFrom(const CHVAppResource& rule) {
    StoredRule out;
    out.name = rule.m_name;
    out.protocol = rule.m_protocol;
    out.localPortLow = rule.m_localPortLow;
    out.localPortHigh = rule.m_localPortHigh;
    out.remotePortLow = rule.m_remotePortLow;
    out.remotePortHigh = rule.m_remotePortHigh;
    out.icmpTypes = rule.m_icmpTypes;
    out.flags = rule.m_flags;
    return out;
}

std::string storedRuleName(const std::string& name) {
    std::string out = name.substr(0, name.find('\0'));
    if (out.size() <= kMaxRuleNameLength)
        return out;
    // Cutting inside a multi-byte character would leave a broken one at the end of the stored name.
    size_t cut = kMaxRuleNameLength;
    // out[cut] is the first byte to be dropped. If a two-byte character sits at 254 and 255, the
    // cut moves from 255 to 254 and the whole character goes.
    while (cut > 0 && isUtf8Continuation(out[cut]))
        --cut;
    out.resize(cut);
    return out;
}

StoredRuleBytes encodeStoredRule(const StoredRule& rule) {
    // The zero fill supplies the name's terminator, which the copy below does not write, and the
    // reserved bytes.
    StoredRuleBytes bytes{};
    const std::string name = storedRuleName(rule.name);
    std::memcpy(bytes.data(), name.data(), name.size());
    writeU16(bytes, kProtocolOffset, rule.protocol);
    writeU16(bytes, kLocalLowOffset, rule.localPortLow);
    writeU16(bytes, kLocalHighOffset, rule.localPortHigh);
    writeU16(bytes, kRemoteLowOffset, rule.remotePortLow);
    writeU16(bytes, kRemoteHighOffset, rule.remotePortHigh);
    writeU32(bytes, kIcmpTypesOffset, rule.icmpTypes);
    writeU32(bytes, kFlagsOffset, rule.flags);
    return bytes;
}

StoredRule decodeStoredRule(std::span<const uint8_t, kStoredRuleSize> bytes) {
    StoredRule rule;
    // A record without a zero byte in this range gives a name of the full length, and the search
    // never runs into the fields behind it.
    const uint8_t* nameEnd = std::find(bytes.data(), bytes.data() + kMaxRuleNameLength, uint8_t{0});
    rule.name.assign(reinterpret_cast<const char*>(bytes.data()), nameEnd - bytes.data());
    rule.protocol = readU16(bytes, kProtocolOffset);
    rule.localPortLow = readU16(bytes, kLocalLowOffset);
    rule.localPortHigh = readU16(bytes, kLocalHighOffset);
    rule.remotePortLow = readU16(bytes, kRemoteLowOffset);
    rule.remotePortHigh = readU16(bytes, kRemoteHighOffset);
    rule.icmpTypes = readU32(bytes, kIcmpTypesOffset);
    rule.flags = readU32(bytes, kFlagsOffset);
    return rule;
}

StoredAppValue decodeAppValue(std::span<const uint8_t> data) {
    StoredAppValue value;
    // 553 bytes hold two records, and byte 552 is the mode. With exactly 552 bytes the mode stays
    // unset.
    const size_t count = data.size() / kStoredRuleSize;
    value.rules.reserve(count);
    for (size_t i = 0; i < count; ++i)
        value.rules.push_back(decodeStoredRule(data.subspan(i * kStoredRuleSize).first<kStoredRuleSize>()));
    if (data.size() > count * kStoredRuleSize)
        value.mode = data[count * kStoredRuleSize];
    return value;
}

std::vector<uint8_t> encodeAppValue(const std::vector<StoredRule>& rules, uint8_t mode) {
    std::vector<uint8_t> data;
    data.reserve(rules.size() * kStoredRuleSize + 1);
    for (const StoredRule& rule : rules) {
        const StoredRuleBytes bytes = encodeStoredRule(rule);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    // The mode is written even when there are no rules. The value is then a single byte, which
    // decodes to no rules and that mode.
    data.push_back(mode);
    return data;
}

} // namespace hv
