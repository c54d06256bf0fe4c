/*
 * Decodes the controller's packed tables into vectors and answers lookups by scanning them in
 * order, so where several entries match, the earlier one wins. Each table setter replaces its
 * whole table and ignores a trailing partial entry. Pointers and spans handed out by findApp and
 * group point into those vectors and are invalid once the same table is set again.
 */
#include "filterdriver/DriverState.h"

#include "driver/DeviceProtocol.h"
#include "driver/TextField.h"
#include "platform/AsciiCase.h"
#include "platform/ByteOrder.h"

#include <algorithm>

namespace hv::filterdriver {

namespace {

bool sameSite(const SiteEntry& a, const SiteEntry& b) {
    return a.address == b.address && a.mask == b.mask && a.type == b.type;
}

} // namespace

// The views overlap: byte 2 feeds both localLow and protocol, and bytes 6 to 9 feed both remote
// ports and icmpTypes. All are filled in regardless, so the reader must know the rule's kind to
// pick the meaningful one.
RuleEntry decodeRuleEntry(std::span<const uint8_t> b) {
    RuleEntry r;
    r.group = b[0];
    r.directions = b[1];
    r.localLow = readU16(b, 2);
    r.localHigh = readU16(b, 4);
    r.remoteLow = readU16(b, 6);
    r.remoteHigh = readU16(b, 8);
    r.protocol = b[2];
    r.icmpTypes = readU32(b, 6);
    return r;
}

AppEntry decodeAppEntry(std::span<const uint8_t> b) {
    AppEntry a;
    a.path = readTextField(b.subspan(0, kPathFieldSize));
    // The cast keeps negative slots: 0xFFFFFFFE becomes -2, which is kNoGroup.
    for (size_t i = 0; i < a.slots.size(); ++i)
        a.slots[i] = int32_t(readU32(b, kPathFieldSize + 4 * i));
    return a;
}

SiteEntry decodeSiteEntry(std::span<const uint8_t> b) {
    return {readNetworkU32(b, 0), readNetworkU32(b, 4), b[8]};
}

std::array<uint8_t, 9> encodeSiteEntry(const SiteEntry& e) {
    std::array<uint8_t, 9> b{};
    for (int i = 0; i < 4; ++i) {
        b[i] = uint8_t(e.address >> (24 - 8 * i));
        b[4 + i] = uint8_t(e.mask >> (24 - 8 * i));
    }
    b[8] = e.type;
    return b;
}

std::string canonicalPath(const std::string& path) {
    // Lowering the case comes first because the prefixes below are compared in lower case.
    std::string p = toLowerAscii(path);
    for (const char* prefix : {"\\??\\", "\\\\?\\"})
        if (p.rfind(prefix, 0) == 0)
            p = p.substr(4);
    if (p.rfind("\\systemroot\\", 0) == 0)
        p = "c:\\windows\\" + p.substr(12);
    return p;
}

void DriverState::setSiteTable(std::span<const uint8_t> bytes) {
    // Own entries are set aside before m_sites is cleared, picked by type alone.
    std::vector<SiteEntry> own;
    for (const SiteEntry& e : m_sites)
        if (e.type > zone::Restricted)
            own.push_back(e);
    m_receivedSites.assign(bytes.begin(), bytes.end());
    m_sites.clear();
    for (size_t off = 0; off + kSiteEntrySize <= bytes.size(); off += kSiteEntrySize)
        m_sites.push_back(decodeSiteEntry(bytes.subspan(off, kSiteEntrySize)));
    // Re-adding after the received entries drops duplicates and keeps the received order in front.
    for (const SiteEntry& e : own)
        addOwnSite(e);
}

std::vector<uint8_t> DriverState::heldSiteTable() const {
    std::vector<uint8_t> bytes;
    for (const SiteEntry& e : m_sites) {
        const auto encoded = encodeSiteEntry(e);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    return bytes;
}

void DriverState::addOwnSite(const SiteEntry& entry) {
    if (std::none_of(m_sites.begin(), m_sites.end(), [&](const SiteEntry& e) { return sameSite(e, entry); }))
        m_sites.push_back(entry);
}

uint8_t DriverState::zoneOf(uint32_t address) const {
    for (const SiteEntry& e : m_sites)
        if (e.type <= zone::Restricted && (e.address & e.mask) == (address & e.mask))
            return e.type;
    return zone::Internet;
}

bool DriverState::isOwnSite(uint32_t address) const {
    return std::any_of(m_sites.begin(), m_sites.end(), [&](const SiteEntry& e) {
        return e.type > zone::Restricted && (e.address & e.mask) == (address & e.mask);
    });
}

void DriverState::setAppTable(std::span<const uint8_t> bytes) {
    m_appTable.assign(bytes.begin(), bytes.end());
    m_apps.clear();
    for (size_t off = 0; off + kAppEntrySize <= bytes.size(); off += kAppEntrySize)
        m_apps.push_back(decodeAppEntry(bytes.subspan(off, kAppEntrySize)));
}

void DriverState::setRuleTable(std::span<const uint8_t> bytes) {
    m_ruleTable.assign(bytes.begin(), bytes.end());
    m_rules.clear();
    for (size_t off = 0; off + kRuleEntrySize <= bytes.size(); off += kRuleEntrySize)
        m_rules.push_back(decodeRuleEntry(bytes.subspan(off, kRuleEntrySize)));
}

// Ignores case but does not canonicalise, so the path must be in the table's form. Entries with an
// empty path never match.
const AppEntry* DriverState::findApp(const std::string& path) const {
    for (const AppEntry& a : m_apps)
        if (!a.path.empty() && equalsIgnoreCase(a.path, path))
            return &a;
    return nullptr;
}

// A group is a run of adjacent rules with the same number. For group numbers 1, 1, 2, index 0
// yields two rules, but index 1 only the second.
std::span<const RuleEntry> DriverState::group(int32_t index) const {
    if (index < 0 || size_t(index) >= m_rules.size())
        return {};
    const uint8_t number = m_rules[index].group;
    size_t end = size_t(index);
    while (end < m_rules.size() && m_rules[end].group == number)
        ++end;
    return std::span<const RuleEntry>(m_rules).subspan(index, end - index);
}

std::vector<std::string> DriverState::decodePaths(std::span<const uint8_t> bytes) {
    std::vector<std::string> paths;
    for (size_t off = 0; off + kPathFieldSize <= bytes.size(); off += kPathFieldSize)
        paths.push_back(readTextField(bytes.subspan(off, kPathFieldSize)));
    return paths;
}

bool DriverState::isParentAllowed(const std::string& path) const {
    const std::string wanted = canonicalPath(path);
    return std::any_of(m_parents.begin(), m_parents.end(),
                       [&](const std::string& p) { return canonicalPath(p) == wanted; });
}

// Blank list entries are skipped, so an empty path is never taken for an own one.
bool DriverState::isOwnPath(const std::string& path) const {
    const std::string wanted = canonicalPath(path);
    return std::any_of(m_ownPaths.begin(), m_ownPaths.end(),
                       [&](const std::string& p) { return !p.empty() && canonicalPath(p) == wanted; });
}

} // namespace hv::filterdriver
