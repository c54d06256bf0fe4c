#pragma once

// The site table the driver places remote addresses with: 9-byte entries of address and mask in
// network byte order and a zone type. Types 0-3 are ours; higher types belong to the driver and are
// sent back to it unchanged whenever the table is rebuilt.

#include "rules/Zones.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hv {

inline constexpr size_t kDriverSiteEntrySize = 9;

inline constexpr uint8_t kSiteTypeInternet = 0;
inline constexpr uint8_t kSiteTypeIntranet = 1;
inline constexpr uint8_t kSiteTypeTrusted = 2;
inline constexpr uint8_t kSiteTypeRestricted = 3;

struct DriverSiteEntry {
    uint32_t address = 0; // host byte order here; the table carries network byte order
    uint32_t mask = 0;
    uint8_t type = 0;
    bool operator==(const DriverSiteEntry&) const = default;
};

void AppendDriverSiteEntry(std::vector<uint8_t>& table, const DriverSiteEntry& entry);
// Every whole entry of a table; trailing bytes short of an entry are ignored.
std::vector<DriverSiteEntry> DecodeDriverSiteTable(std::span<const uint8_t> table);

// The entries of a table the driver returned whose type is above 3, byte for byte.
std::vector<uint8_t> KeepDriverOwnedSites(std::span<const uint8_t> table);

// The table for one profile's site lists: the effective addresses of Restricted (type 3), Trusted
// (type 2), Internet (type 0) and Local intranet (type 1), in that order, then `kept` unchanged.
std::vector<uint8_t> BuildSiteTable(const ZoneSiteLists& lists, std::span<const uint8_t> kept);

} // namespace hv
