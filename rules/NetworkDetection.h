#pragma once

// Matching the machine's present networks, as its routing table shows them, against the profiles'
// Local intranet and Internet site lists.

#include "platform/HostServices.h"
#include "rules/Zones.h"

#include <cstdint>
#include <vector>

namespace hv {

// The routes of the routing table that name a network: masks 0 and 255.255.255.255 and destinations
// whose first octet is 0, 127 or 224 are left out. Empty when the table cannot be read.
std::vector<SiteEntry> RouteNetworks(HostServices& host);

// Unless `keep`, empties the four lists; then adds every route network to the Local intranet list,
// and the entry (0.0.0.0, 255.255.255.255).
void FillLocalNetworks(ZoneSiteLists& lists, bool keep, HostServices& host);

// A profile's score for a list of networks: 2 for each network in its Local intranet list, 1 for
// each one in its Internet list, and 0 as soon as one is in neither.
int ProfileScore(const ZoneSiteLists& lists, const std::vector<SiteEntry>& networks);

// The route networks plus (0.0.0.0, 255.255.255.255): what profile detection scores.
std::vector<SiteEntry> PresentNetworks(HostServices& host);

// The profile with the highest score, the lowest number on ties; kNoProfile when the best score is 0.
int DetectProfile(const ZoneSettings& zones, HostServices& host);

// The present networks that lie in neither the profile's Local intranet nor its Internet list.
SiteList UnknownNetworks(const ZoneSettings& zones, int profile, HostServices& host);

// For a packet's local address (host byte order): false for a 255.x.x.x address; otherwise true when
// it lies in neither the current profile's Local intranet nor its Internet list.
bool IsOutsideKnownNetworks(const ZoneSettings& zones, uint32_t address);

} // namespace hv
