#include "rules/RuleDefinition.h"

#include <cstdint>
#include <string>

namespace hv {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int digitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

// Reads the fields of a definition the way the conversions of a scanf format do.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : m_text(text) {}

    // %d or %x: blanks, an optional sign, digits (for base 16 an optional "0x"). The value must lie in
    // 0..max; a negative or larger number is a mismatch.
    std::optional<uint32_t> number(int base, uint32_t max) {
        skipSpace();
        bool negative = false;
        if (m_pos < m_text.size() && (m_text[m_pos] == '-' || m_text[m_pos] == '+'))
            negative = m_text[m_pos++] == '-';
        if (base == 16 && hexPrefixAt(m_pos))
            m_pos += 2;
        uint64_t value = 0;
        size_t digits = 0;
        for (int d; m_pos < m_text.size() && (d = digitValue(m_text[m_pos], base)) >= 0; ++m_pos, ++digits) {
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
            if (value > max)
                value = uint64_t(max) + 1; // saturate: the number is too large either way
        }
        if (digits == 0 || value > max || (negative && value != 0))
            return std::nullopt;
        return static_cast<uint32_t>(value);
    }

    // " %c": the next character that is not a blank.
    std::optional<char> character() {
        skipSpace();
        if (m_pos >= m_text.size())
            return std::nullopt;
        return m_text[m_pos++];
    }

    // %s: the next run of characters that are not blanks.
    std::optional<std::string_view> word() {
        skipSpace();
        const size_t start = m_pos;
        while (m_pos < m_text.size() && !isSpace(m_text[m_pos]))
            ++m_pos;
        if (m_pos == start)
            return std::nullopt;
        return m_text.substr(start, m_pos - start);
    }

    // A literal character of the format: it must come next, blanks are not skipped.
    bool literal(char c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

private:
    void skipSpace() {
        while (m_pos < m_text.size() && isSpace(m_text[m_pos]))
            ++m_pos;
    }
    bool hexPrefixAt(size_t pos) const {
        return pos + 2 < m_text.size() && m_text[pos] == '0' &&
               (m_text[pos + 1] == 'x' || m_text[pos + 1] == 'X') && digitValue(m_text[pos + 2], 16) >= 0;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

// The flags a word gives for the letters it contains; none for a word over the length limit.
uint32_t wordFlags(std::string_view word, std::initializer_list<std::pair<char, uint32_t>> letters) {
    if (word.size() > kDefinitionWordLimit)
        return 0;
    uint32_t flags = 0;
    for (const auto& [letter, flag] : letters) {
        if (word.find(letter) != std::string_view::npos)
            flags |= flag;
    }
    return flags;
}

bool readDirections(FieldReader& in, StoredRule& rule) {
    const auto word = in.word();
    if (word)
        rule.flags |= wordFlags(*word, {{'I', RF_INBOUND}, {'O', RF_OUTBOUND}});
    return word.has_value();
}

void readLevels(FieldReader& in, StoredRule& rule) {
    if (const auto word = in.word())
        rule.flags |= wordFlags(*word, {{'L', RF_LEVEL_LOW}, {'M', RF_LEVEL_MEDIUM}, {'H', RF_LEVEL_HIGH}});
}

// "low-high" of decimal ports.
bool readRange(FieldReader& in, uint16_t& low, uint16_t& high) {
    const auto first = in.number(10, 0xFFFF);
    if (!first)
        return false;
    low = static_cast<uint16_t>(*first);
    if (!in.literal('-'))
        return false;
    const auto second = in.number(10, 0xFFFF);
    if (!second)
        return false;
    high = static_cast<uint16_t>(*second);
    return true;
}

// The fields after the directions word, by protocol.
void readProtocolFields(FieldReader& in, StoredRule& rule) {
    if (rule.protocol == kProtocolTcp || rule.protocol == kProtocolUdp) {
        if (!readRange(in, rule.localPortLow, rule.localPortHigh) ||
            !readRange(in, rule.remotePortLow, rule.remotePortHigh))
            return;
    } else if (rule.protocol == kProtocolIcmp) {
        const auto mask = in.number(16, 0xFFFFFFFFu);
        if (!mask)
            return;
        rule.icmpTypes = *mask;
    }
    readLevels(in, rule);
}

} // namespace

StoredRule parseRuleDefinition(std::string_view definition) {
    StoredRule rule;
    FieldReader in(definition);
    const auto protocol = in.number(10, 0xFF);
    if (!protocol)
        return rule;
    rule.protocol = static_cast<uint16_t>(*protocol);
    const char action = in.character().value_or('A');
    if (action == 'A')
        rule.flags |= RF_ALLOW;
    if (readDirections(in, rule))
        readProtocolFields(in, rule);
    return rule;
}

std::optional<StoredRule> parseRuleLine(std::string_view line) {
    if (line.size() > kDefaultRuleLineLimit)
        return std::nullopt;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    StoredRule rule = parseRuleDefinition(line.substr(eq + 1));
    rule.name = storedRuleName(std::string(line.substr(0, eq)));
    return rule;
}

} // namespace hv
