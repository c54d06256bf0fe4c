#include "rules/SiteTable.h"

namespace hv {

namespace {

// Network byte order: the most significant byte first.
void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

uint32_t getBe32(std::span<const uint8_t> data, size_t offset) {
    return uint32_t(data[offset]) << 24 | uint32_t(data[offset + 1]) << 16 | uint32_t(data[offset + 2]) << 8 |
           uint32_t(data[offset + 3]);
}

constexpr size_t kAddressOffset = 0;
constexpr size_t kMaskOffset = 4;
constexpr size_t kTypeOffset = 8;

void appendList(std::vector<uint8_t>& table, const SiteList& list, uint8_t type) {
    for (const SiteEntry& entry : list.Effective())
        AppendDriverSiteEntry(table, {entry.address, entry.mask, type});
}

} // namespace

void AppendDriverSiteEntry(std::vector<uint8_t>& table, const DriverSiteEntry& entry) {
    putBe32(table, entry.address);
    putBe32(table, entry.mask);
    table.push_back(entry.type);
}

std::vector<DriverSiteEntry> DecodeDriverSiteTable(std::span<const uint8_t> table) {
    std::vector<DriverSiteEntry> entries;
    for (size_t at = 0; at + kDriverSiteEntrySize <= table.size(); at += kDriverSiteEntrySize)
        entries.push_back(
            {getBe32(table, at + kAddressOffset), getBe32(table, at + kMaskOffset), table[at + kTypeOffset]});
    return entries;
}

std::vector<uint8_t> KeepDriverOwnedSites(std::span<const uint8_t> table) {
    std::vector<uint8_t> kept;
    for (size_t at = 0; at + kDriverSiteEntrySize <= table.size(); at += kDriverSiteEntrySize) {
        if (table[at + kTypeOffset] > kSiteTypeRestricted)
            kept.insert(kept.end(), table.begin() + at, table.begin() + at + kDriverSiteEntrySize);
    }
    return kept;
}

std::vector<uint8_t> BuildSiteTable(const ZoneSiteLists& lists, std::span<const uint8_t> kept) {
    std::vector<uint8_t> table;
    table.reserve(size_t(CountEffective(lists)) * kDriverSiteEntrySize + kept.size());
    appendList(table, lists[kZoneRestricted - 1], kSiteTypeRestricted);
    appendList(table, lists[kZoneTrusted - 1], kSiteTypeTrusted);
    appendList(table, lists[kZoneInternet - 1], kSiteTypeInternet);
    appendList(table, lists[kZoneIntranet - 1], kSiteTypeIntranet);
    table.insert(table.end(), kept.begin(), kept.end());
    return table;
}

} // namespace hv
