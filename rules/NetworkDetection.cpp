/*
 * Turns the routing table into address and mask entries and compares them with the site lists of
 * zone profiles. RouteNetworks is the common source: FillLocalNetworks writes its entries into a
 * list, while PresentNetworks passes them on for scoring and for finding unknown networks. Both
 * paths append the same zero entry, so the filling side and the scoring side have to change
 * together.
 */
#include "rules/NetworkDetection.h"

namespace hv {

namespace {

bool namesNetwork(const HostRoute& route) {
    const uint32_t firstOctet = route.destination >> 24;
    return route.mask != 0 && route.mask != kHostMask && firstOctet != 0 && firstOctet != 127 &&
           firstOctet != 224;
}

bool isKnown(const ZoneSiteLists& lists, uint32_t address) {
    // Zone numbers start at 1 and list indexes at 0, hence the subtraction.
    return lists[kZoneIntranet - 1].MatchesAddress(address) ||
           lists[kZoneInternet - 1].MatchesAddress(address);
}

} // namespace

std::vector<SiteEntry> RouteNetworks(HostServices& host) {
    std::vector<SiteEntry> networks;
    auto routes = host.routes();
    if (!routes)
        return networks;
    for (const HostRoute& route : *routes) {
        if (namesNetwork(route))
            networks.push_back({route.destination, route.mask});
    }
    return networks;
}

void FillLocalNetworks(ZoneSiteLists& lists, bool keep, HostServices& host) {
    if (!keep) {
        for (SiteList& list : lists)
            list.Clear();
    }
    SiteList& intranet = lists[kZoneIntranet - 1];
    for (const SiteEntry& network : RouteNetworks(host))
        intranet.AddAddress(network);
    // Added even when the routing table could not be read; without `keep`, it is then the only
    // entry left in the four lists.
    intranet.AddAddress({0, kHostMask});
}

std::vector<SiteEntry> PresentNetworks(HostServices& host) {
    std::vector<SiteEntry> networks = RouteNetworks(host);
    networks.push_back({0, kHostMask});
    return networks;
}

int ProfileScore(const ZoneSiteLists& lists, const std::vector<SiteEntry>& networks) {
    int score = 0;
    for (const SiteEntry& network : networks) {
        // The intranet list is asked first, so a network in both lists earns 2, not 3. Networks
        // scoring 2 and 1 give 3, but a third one in neither list discards that sum and gives 0.
        if (lists[kZoneIntranet - 1].MatchesAddress(network.address))
            score += 2;
        else if (lists[kZoneInternet - 1].MatchesAddress(network.address))
            score += 1;
        else
            return 0;
    }
    return score;
}

int DetectProfile(const ZoneSettings& zones, HostServices& host) {
    // Read once, before the loop, so that every profile is scored against the same networks.
    const std::vector<SiteEntry> networks = PresentNetworks(host);
    int best = kNoProfile;
    int bestScore = 0;
    for (int profile = 0; profile < kProfileCount; ++profile) {
        const int score = ProfileScore(zones.ProfileSites(profile), networks);
        // Starting from 0 with a strict comparison settles both edge cases: scores 0, 3, 3 pick
        // profile 1, and all zeros leave kNoProfile.
        if (score > bestScore) {
            best = profile;
            bestScore = score;
        }
    }
    return best;
}

SiteList UnknownNetworks(const ZoneSettings& zones, int profile, HostServices& host) {
    SiteList unknown;
    // Checked before the number is used to fetch a profile's lists. The empty result looks the
    // same as one where every network is known.
    if (!IsValidProfile(profile))
        return unknown;
    for (const SiteEntry& network : PresentNetworks(host)) {
        if (!isKnown(zones.ProfileSites(profile), network.address))
            unknown.AddAddress(network);
    }
    return unknown;
}

bool IsOutsideKnownNetworks(const ZoneSettings& zones, uint32_t address) {
    if (address >> 24 == 255)
        return false;
    return !isKnown(zones.CurrentSites(), address);
}

} // namespace hv
