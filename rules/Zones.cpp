/*
 * Loads, saves and resets the levels and site lists of the three profiles. LoadZones and SaveZones
 * handle the current profile number themselves and pass each profile to LoadProfile and
 * SaveProfile, which use the same value names. Levels, lists and value names are all indexed by
 * zone number minus one. SetCurrentProfile changes the profile number and its key together, and
 * other code should go through it so that they agree.
 */
#include "rules/Zones.h"

#include "platform/RegistryValues.h"
#include "rules/NetworkDetection.h"
#include "rules/SiteData.h"

namespace hv {

namespace {

constexpr const char* kProfileValue = "Profile";
// Indexed by profile number and used as key names, so reordering or renaming these would detach
// the settings already stored.
constexpr const char* kProfileNames[kProfileCount] = {"Home", "Office", "Road"};
constexpr const char* kLevelValues[kZoneCount] = {"Internet", "Local intranet", "Trusted", "Restricted"};
constexpr const char* kDataValues[kZoneCount] = {"Internet data", "Local intranet data", "Trusted sites data",
                                                 "Restricted sites data"};

// The host-name value of zones 3 and 4; null for the zones that hold addresses only.
const char* hostNamesValue(int zone) {
    if (zone == kZoneTrusted)
        return "Trusted URLs";
    if (zone == kZoneRestricted)
        return "Restricted URLs";
    return nullptr;
}

// A value that cannot be read gives the zone's default, for example kLevelHigh for zone 1.
int readLevel(Registry& reg, const std::string& key, int zone) {
    auto value = readDword(reg, RegRoot::CurrentUser, key, kLevelValues[zone - 1]);
    return value ? int(*value) : kDefaultLevels[zone - 1];
}

void loadSiteList(Registry& reg, const std::string& key, int zone, SiteList& list) {
    list.Clear();
    RegValue value;
    // A missing value, or one of another type, counts as no addresses, and the host names below
    // are still read. Only binary data of a wrong length ends the load early.
    if (reg.queryValue(RegRoot::CurrentUser, key, kDataValues[zone - 1], value) == RegStatus::Ok &&
        value.type == RegType::Binary) {
        auto entries = DecodeSiteData(value.data);
        // A damaged address value leaves the whole list empty, host names included.
        if (!entries)
            return;
        for (const SiteEntry& entry : *entries)
            list.AddAddress(entry);
    }
    if (const char* namesValue = hostNamesValue(zone)) {
        auto text = readString(reg, RegRoot::CurrentUser, key, namesValue);
        // Missing text reads as empty and gives no names. DecodeHostNames returns strings of its
        // own, so they outlive the temporary text.
        for (std::string& name : DecodeHostNames(text.value_or("")))
            list.AppendHostName(std::move(name));
    }
}

bool saveSiteList(Registry& reg, const std::string& key, int zone, const SiteList& list) {
    const char* namesValue = hostNamesValue(zone);
    // Both values are written again below, so a delete the store refuses leaves nothing stale
    // behind; the writes say whether the list was saved.
    (void)reg.deleteValue(RegRoot::CurrentUser, key, kDataValues[zone - 1]);
    if (namesValue)
        (void)reg.deleteValue(RegRoot::CurrentUser, key, namesValue);
    // An empty list is written too, as data of length zero, which decodes to an empty list again.
    // Resolved hosts are left out, so after a load effective holds just the entered addresses
    // until SetResolved is called.
    if (reg.setValue(RegRoot::CurrentUser, key, kDataValues[zone - 1], RegType::Binary,
                     EncodeSiteData(list.Addresses())) != RegStatus::Ok)
        return false;
    // A zone without a host-name value is saved once its addresses are.
    return !namesValue || writeString(reg, RegRoot::CurrentUser, key, namesValue,
                                      EncodeHostNames(list.HostNames())) == RegStatus::Ok;
}

} // namespace

bool IsValidProfile(int profile) {
    return profile >= 0 && profile < kProfileCount;
}

std::string ProfileKeyOf(int profile) {
    if (!IsValidProfile(profile))
        return {};
    return std::string(kFirewallKey) + "\\" + kProfileNames[profile];
}

int CountEffective(const ZoneSiteLists& lists) {
    size_t total = 0;
    for (const SiteList& list : lists)
        total += list.Effective().size();
    return int(total);
}

ZoneSettings::ZoneSettings() {
    // The level arrays have no initializer in the class, so they would hold indeterminate numbers
    // without this.
    m_levels.fill(kDefaultLevels);
    m_profileKey = ProfileKeyOf(m_currentProfile);
}

bool ZoneSettings::SetCurrentProfile(int profile) {
    if (!IsValidProfile(profile))
        return false;
    m_currentProfile = profile;
    m_profileKey = ProfileKeyOf(profile);
    return true;
}

// Assigning a new object first discards whatever an earlier load or edit left, so nothing old
// survives an early return.
bool ZoneSettings::LoadZones(Registry& reg) {
    *this = ZoneSettings();
    if (!openKeyForLoad(reg, RegRoot::CurrentUser, kFirewallKey))
        return false;
    // A stored profile outside 0-2 names no profile: it reads as Home, as an unreadable one does.
    const auto stored = readDword(reg, RegRoot::CurrentUser, kFirewallKey, kProfileValue);
    // The comparison is made unsigned, before the conversion to int. A stored 0xFFFFFFFF is
    // therefore refused and cannot turn into -1.
    const int profile = stored && *stored < uint32_t(kProfileCount) ? int(*stored) : kProfileHome;
    for (int p = 0; p < kProfileCount; ++p)
        LoadProfile(reg, p);
    SetCurrentProfile(profile);
    return true;
}

void ZoneSettings::LoadProfile(Registry& reg, int profile) {
    const std::string key = ProfileKeyOf(profile);
    // The result is not needed: the levels fall back to their defaults and the lists to empty, one
    // by one.
    openKeyForLoad(reg, RegRoot::CurrentUser, key);
    ZoneLevels& levels = m_levels[profile];
    levels[kZoneInternet - 1] = readLevel(reg, key, kZoneInternet);
    levels[kZoneIntranet - 1] = readLevel(reg, key, kZoneIntranet);
    // SaveProfile does write this level, but the stored number is not read back.
    levels[kZoneTrusted - 1] = kLevelLow;
    levels[kZoneRestricted - 1] = readLevel(reg, key, kZoneRestricted);
    for (int zone = 1; zone <= kZoneCount; ++zone)
        loadSiteList(reg, key, zone, Sites(profile, zone));
}

bool ZoneSettings::SaveZones(Registry& reg) const {
    // The first step that fails makes the function return false, and the remaining profiles are
    // not written.
    return reg.transaction([&] {
        if (reg.createKey(RegRoot::CurrentUser, kFirewallKey) != RegStatus::Ok ||
            writeDword(reg, RegRoot::CurrentUser, kFirewallKey, kProfileValue, uint32_t(m_currentProfile)) !=
                RegStatus::Ok)
            return false;
        for (int p = 0; p < kProfileCount; ++p) {
            if (!SaveProfile(reg, p))
                return false;
        }
        return true;
    });
}

bool ZoneSettings::SaveProfile(Registry& reg, int profile) const {
    const std::string key = ProfileKeyOf(profile);
    if (reg.createKey(RegRoot::CurrentUser, key) != RegStatus::Ok)
        return false;
    for (int zone = 1; zone <= kZoneCount; ++zone) {
        if (writeDword(reg, RegRoot::CurrentUser, key, kLevelValues[zone - 1],
                       uint32_t(m_levels[profile][zone - 1])) != RegStatus::Ok)
            return false;
    }
    for (int zone = 1; zone <= kZoneCount; ++zone) {
        if (!saveSiteList(reg, key, zone, Sites(profile, zone)))
            return false;
    }
    return true;
}

// Changes memory only; the stored settings stay as they were until SaveZones runs. The other two
// profiles and the choice of the current one are untouched.
void ZoneSettings::ResetCurrentProfile(HostServices& host) {
    m_levels[m_currentProfile] = kDefaultLevels;
    FillLocalNetworks(CurrentSites(), false, host);
}

} // namespace hv
