/*
 * Translates between site lists and the packed byte table shared with the driver. BuildSiteTable
 * writes the effective entries of the four lists and then appends bytes such as
 * KeepDriverOwnedSites picks out of a returned table. Those bytes are copied without being
 * decoded, so they come through unchanged.
 */
#include "rules/SiteTable.h"

#include "platform/ByteOrder.h"

namespace hv {

namespace {

constexpr size_t kAddressOffset = 0;
constexpr size_t kMaskOffset = 4;
constexpr size_t kTypeOffset = 8;

void appendList(std::vector<uint8_t>& table, const SiteList& list, uint8_t type) {
    for (const SiteEntry& entry : list.Effective())
        AppendDriverSiteEntry(table, {entry.address, entry.mask, type});
}

} // namespace

// Goes field by field because the struct cannot be copied as it stands: it holds host byte order,
// and the table leaves no padding between entries.
void AppendDriverSiteEntry(std::vector<uint8_t>& table, const DriverSiteEntry& entry) {
    appendNetworkU32(table, entry.address);
    appendNetworkU32(table, entry.mask);
    table.push_back(entry.type);
}

std::vector<DriverSiteEntry> DecodeDriverSiteTable(std::span<const uint8_t> table) {
    std::vector<DriverSiteEntry> entries;
    // With 20 bytes the loop takes entries at 0 and 9 and stops at 18, since 27 is past the end.
    for (size_t at = 0; at + kDriverSiteEntrySize <= table.size(); at += kDriverSiteEntrySize)
        entries.push_back({readNetworkU32(table, at + kAddressOffset),
                           readNetworkU32(table, at + kMaskOffset), table[at + kTypeOffset]});
    return entries;
}

std::vector<uint8_t> KeepDriverOwnedSites(std::span<const uint8_t> table) {
    std::vector<uint8_t> kept;
    for (size_t at = 0; at + kDriverSiteEntrySize <= table.size(); at += kDriverSiteEntrySize) {
        // Entries of type 0-3 are left out because BuildSiteTable writes them afresh; keeping them
        // would double them.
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
