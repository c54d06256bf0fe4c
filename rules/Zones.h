#pragma once

// The zone settings: per network profile (Home, Office, Road) the security level and the site list of
// each of the four zones, and which profile is current. Stored under the Firewall key:
//
//   Firewall                 "Profile"                          REG_DWORD   current profile
//   Firewall\Home, \Office, \Road (one key per profile):
//                            "Internet", "Local intranet",      REG_DWORD   the four levels
//                            "Trusted", "Restricted"
//                            "<zone> data"                      REG_BINARY  8 bytes per address:
//                                                                           address, mask, both
//                                                                           little-endian, host order
//                            "Trusted URLs", "Restricted URLs"  REG_SZ      host names, each ending
//                                                                           in a line feed

#include "platform/HostServices.h"
#include "platform/Registry.h"
#include "rules/SiteList.h"

#include <array>
#include <string>

namespace hv {

inline constexpr int kProfileHome = 0;
inline constexpr int kProfileOffice = 1;
inline constexpr int kProfileRoad = 2;
inline constexpr int kProfileCount = 3;
// What profile detection answers when no profile matches.
inline constexpr int kNoProfile = 3;

// Zone numbers (site-list numbers); the arrays below hold zone z at index z - 1.
inline constexpr int kZoneInternet = 1;
inline constexpr int kZoneIntranet = 2;
inline constexpr int kZoneTrusted = 3;
inline constexpr int kZoneRestricted = 4;
inline constexpr int kZoneCount = 4;

inline constexpr int kLevelLow = 0;
inline constexpr int kLevelMedium = 1;
inline constexpr int kLevelHigh = 2;
inline constexpr int kLevelCustom = 3;

inline constexpr const char* kFirewallKey = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\Firewall";

// Levels of Internet, Local intranet, Trusted and Restricted, in that order.
using ZoneLevels = std::array<int, kZoneCount>;
// Site lists of zones 1-4 at indexes 0-3.
using ZoneSiteLists = std::array<SiteList, kZoneCount>;

inline constexpr ZoneLevels kDefaultLevels{kLevelHigh, kLevelLow, kLevelLow, kLevelHigh};

// The registry key of a profile ("...\Firewall\Home"); empty for a number outside 0-2.
std::string ProfileKeyOf(int profile);
bool IsValidProfile(int profile);

// Sum of the lengths of the four effective lists.
int CountEffective(const ZoneSiteLists& lists);

class ZoneSettings {
public:
    ZoneSettings();

    // Reads the whole settings; every value that cannot be read keeps its default. The Trusted level
    // is Low after every load, whatever was stored. False only when the store cannot be read at all
    // (the settings then hold their defaults).
    bool LoadZones(Registry& reg);
    // Writes everything in one transaction, so an interrupted save keeps the settings saved before.
    // Resolved addresses are not stored.
    bool SaveZones(Registry& reg) const;

    // False, and nothing changed, for a number outside 0-2.
    bool SetCurrentProfile(int profile);
    int CurrentProfile() const { return m_currentProfile; }
    const std::string& ProfileKey() const { return m_profileKey; }

    ZoneLevels GetLevels() const { return m_levels[m_currentProfile]; }
    void SetLevels(const ZoneLevels& levels) { m_levels[m_currentProfile] = levels; }
    ZoneLevels Levels(int profile) const { return m_levels.at(profile); }
    void SetProfileLevels(int profile, const ZoneLevels& levels) { m_levels.at(profile) = levels; }

    // The current profile's levels become the defaults and its site lists are emptied, then its Local
    // intranet list is filled from the routing table.
    void ResetCurrentProfile(HostServices& host);

    // zone is 1-4.
    SiteList& Sites(int profile, int zone) { return m_sites.at(profile).at(zone - 1); }
    const SiteList& Sites(int profile, int zone) const { return m_sites.at(profile).at(zone - 1); }
    ZoneSiteLists& ProfileSites(int profile) { return m_sites.at(profile); }
    const ZoneSiteLists& ProfileSites(int profile) const { return m_sites.at(profile); }
    ZoneSiteLists& CurrentSites() { return m_sites[m_currentProfile]; }
    const ZoneSiteLists& CurrentSites() const { return m_sites[m_currentProfile]; }

private:
    void LoadProfile(Registry& reg, int profile);
    bool SaveProfile(Registry& reg, int profile) const;

    int m_currentProfile = kProfileHome;
    std::array<ZoneLevels, kProfileCount> m_levels;
    std::array<ZoneSiteLists, kProfileCount> m_sites;
    std::string m_profileKey;
};

} // namespace hv
