/*
 * Converts addresses between dotted text and numbers, and keeps the entered addresses, the host
 * names and the effective list of one site list. AddAddress and RemoveAddress change m_addresses
 * and m_effective together, so effective holds every entered address. SetResolved adds the
 * resolved hosts to effective alone, and CopyList turns a source's effective entries into entered
 * ones.
 */
#include "rules/SiteList.h"

#include "platform/AsciiCase.h"

#include <algorithm>
#include <charconv>

namespace hv {

std::string FormatAddress(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

namespace {

std::optional<uint32_t> parseOctet(std::string_view piece) {
    unsigned value = 0;
    const char* end = piece.data() + piece.size();
    auto [ptr, ec] = std::from_chars(piece.data(), end, value);
    // from_chars stops at the first character that is not a digit, so the end test refuses "12a".
    // It takes no sign or leading space, and "010" reads as decimal 10.
    if (piece.empty() || ec != std::errc() || ptr != end || value > 255)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<uint32_t> ParseAddress(std::string_view text) {
    uint32_t address = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = text.find('.');
        const bool last = i == 3;
        // Only the fourth piece may lack a dot. "1.2.3" fails at the third piece, "1.2.3.4.5" at
        // the fourth.
        if (last != (dot == std::string_view::npos))
            return std::nullopt;
        auto octet = parseOctet(text.substr(0, dot));
        if (!octet)
            return std::nullopt;
        address = address << 8 | *octet;
        text.remove_prefix(last ? text.size() : dot + 1);
    }
    return address;
}

std::optional<uint32_t> ParseMask(std::string_view text) {
    if (text.empty())
        return kHostMask;
    return ParseAddress(text);
}

bool SiteList::AddAddress(SiteEntry entry) {
    if (ContainsAddress(entry))
        return false;
    m_addresses.push_back(entry);
    m_effective.push_back(entry);
    return true;
}

bool SiteList::RemoveAddress(SiteEntry entry) {
    const size_t removed = std::erase(m_addresses, entry);
    // Effective can hold the pair although the addresses do not, when a host name resolved to it.
    // It is then removed here while the result is still false.
    std::erase(m_effective, entry);
    return removed > 0;
}

bool SiteList::ContainsAddress(SiteEntry entry) const {
    return std::find(m_addresses.begin(), m_addresses.end(), entry) != m_addresses.end();
}

bool SiteList::MatchesAddress(uint32_t address) const {
    return std::any_of(m_addresses.begin(), m_addresses.end(),
                       [&](const SiteEntry& e) { return (e.address & e.mask) == (address & e.mask); });
}

bool SiteList::AddHostName(std::string_view name) {
    if (HasHostName(name))
        return false;
    m_hostNames.emplace_back(name);
    return true;
}

bool SiteList::RemoveHostName(std::string_view name) {
    auto it = std::find_if(m_hostNames.begin(), m_hostNames.end(),
                           [&](const std::string& n) { return equalsIgnoreCase(n, name); });
    if (it == m_hostNames.end())
        return false;
    m_hostNames.erase(it);
    return true;
}

bool SiteList::HasHostName(std::string_view name) const {
    return std::any_of(m_hostNames.begin(), m_hostNames.end(),
                       [&](const std::string& n) { return equalsIgnoreCase(n, name); });
}

void SiteList::AppendHostName(std::string name) {
    m_hostNames.push_back(std::move(name));
}

void SiteList::CopyList(const SiteList& source) {
    // Without this test, Clear would empty the source before it is read.
    if (this == &source)
        return;
    Clear();
    for (const SiteEntry& entry : source.m_effective)
        AddAddress(entry);
    m_hostNames = source.m_hostNames;
}

void SiteList::SetResolved(const std::vector<uint32_t>& resolved) {
    // Starting again from the addresses drops the hosts of an earlier resolution, so repeated
    // calls do not pile them up.
    m_effective = m_addresses;
    for (uint32_t address : resolved) {
        const SiteEntry entry{address, kHostMask};
        if (!ContainsAddress(entry))
            m_effective.push_back(entry);
    }
}

void SiteList::Clear() {
    m_addresses.clear();
    m_hostNames.clear();
    m_effective.clear();
}

} // namespace hv
