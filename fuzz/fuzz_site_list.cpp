// The zone values under Firewall\ can be edited by anyone with access to the user's registry: loading
// any bytes as a site list must be safe, give a list without repeated addresses, and save and load
// back to the same list.
//
// Input: one byte choosing the stored types, one byte choosing where the rest is cut, then the bytes of
// the address value and of the host-name value.

#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "rules/SiteTable.h"
#include "rules/Zones.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

bool noRepeats(const std::vector<hv::SiteEntry>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (std::count(entries.begin(), entries.end(), entries[i]) != 1)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t types = data[0];
    const std::span<const uint8_t> rest(data + 2, size - 2);
    const size_t cut = rest.size() * data[1] / 255;
    const std::span<const uint8_t> addresses = rest.first(cut);
    const std::span<const uint8_t> names = rest.subspan(cut);

    auto reg = hv::makeMemoryRegistry();
    const std::string key = hv::ProfileKeyOf(hv::kProfileOffice);
    // A value the store refuses is one the loader never meets; what it takes is the input.
    (void)reg->createKey(hv::RegRoot::CurrentUser, key);
    (void)reg->setValue(hv::RegRoot::CurrentUser, key, "Restricted sites data",
                        (types & 1) ? hv::RegType::Binary : hv::RegType::Sz, addresses);
    (void)reg->setValue(hv::RegRoot::CurrentUser, key, "Restricted URLs",
                        (types & 2) ? hv::RegType::Sz : hv::RegType::Binary, names);
    (void)reg->setValue(hv::RegRoot::CurrentUser, key, "Restricted", hv::RegType::Dword,
                        names.first(std::min<size_t>(4, names.size())));
    (void)hv::writeDword(*reg, hv::RegRoot::CurrentUser, hv::kFirewallKey, "Profile", types >> 2);

    hv::ZoneSettings zones;
    check(zones.LoadZones(*reg));
    check(hv::IsValidProfile(zones.CurrentProfile()));
    check(zones.Levels(hv::kProfileOffice)[hv::kZoneTrusted - 1] == hv::kLevelLow);
    const hv::SiteList& list = zones.Sites(hv::kProfileOffice, hv::kZoneRestricted);
    check(noRepeats(list.Addresses()));
    check(list.Effective() == list.Addresses());
    check(hv::BuildSiteTable(zones.ProfileSites(hv::kProfileOffice), {}).size() ==
          list.Effective().size() * hv::kDriverSiteEntrySize);

    check(zones.SaveZones(*reg));
    hv::ZoneSettings again;
    check(again.LoadZones(*reg));
    const hv::SiteList& back = again.Sites(hv::kProfileOffice, hv::kZoneRestricted);
    check(back.Addresses() == list.Addresses());
    check(back.HostNames() == list.HostNames());
    check(again.CurrentProfile() == zones.CurrentProfile());
    check(again.Levels(hv::kProfileOffice) == zones.Levels(hv::kProfileOffice));
    return 0;
}
