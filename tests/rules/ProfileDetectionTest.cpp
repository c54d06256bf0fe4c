// The present networks from the routing table, and how they are matched against the profiles.

#include "ZonesFakeHost.h"
#include "rules/NetworkDetection.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::ip;

constexpr uint32_t kMask8 = ip(255, 0, 0, 0);
constexpr uint32_t kMask16 = ip(255, 255, 0, 0);
constexpr uint32_t kMask24 = ip(255, 255, 255, 0);

TEST(RouteNetworks, LeavesOutHostRoutesDefaultRoutesAndSpecialNetworks) {
    test::ZonesFakeHost host;
    host.setRoutes(std::vector<HostRoute>{
        {ip(192, 168, 1, 0), kMask24}, // kept
        {0, 0},                        // default route
        {ip(10, 0, 0, 0), 0},          // mask 0
        {ip(192, 168, 1, 20), kHostMask},
        {ip(0, 1, 0, 0), kMask16},
        {ip(127, 0, 0, 0), kMask8},
        {ip(224, 0, 0, 0), ip(240, 0, 0, 0)},
        {ip(225, 0, 0, 0), kMask8}, // only 224 is multicast's first octet here
        {ip(10, 1, 0, 0), kMask16}, // kept
    });
    EXPECT_EQ(RouteNetworks(host),
              (std::vector<SiteEntry>{
                  {ip(192, 168, 1, 0), kMask24}, {ip(225, 0, 0, 0), kMask8}, {ip(10, 1, 0, 0), kMask16}}));
    // No value stands for a routing table that could not be read, which gives an empty list just
    // as a table without usable routes would.
    host.setRoutes(std::nullopt);
    EXPECT_TRUE(RouteNetworks(host).empty());
}

TEST(FillLocalNetworks, AddsTheRouteNetworksAndTheNullHostToTheLocalIntranet) {
    test::ZonesFakeHost host;
    host.setRoutes(std::vector<HostRoute>{{ip(192, 168, 1, 0), kMask24}, {0, 0}});
    ZoneSiteLists lists;
    // Zone numbers start at 1 and the lists at index 0, hence the subtraction wherever a list is
    // picked by zone.
    lists[kZoneInternet - 1].AddAddress({ip(1, 1, 1, 1), kHostMask});
    lists[kZoneIntranet - 1].AddAddress({ip(192, 168, 1, 0), kMask24});
    lists[kZoneIntranet - 1].AddAddress({ip(172, 16, 0, 0), kMask16});

    FillLocalNetworks(lists, true, host);
    EXPECT_EQ(
        lists[kZoneIntranet - 1].Addresses(),
        (std::vector<SiteEntry>{{ip(192, 168, 1, 0), kMask24}, {ip(172, 16, 0, 0), kMask16}, {0, kHostMask}}))
        << "kept lists gain no duplicates";
    EXPECT_EQ(lists[kZoneInternet - 1].Addresses().size(), 1u);

    FillLocalNetworks(lists, false, host);
    EXPECT_TRUE(lists[kZoneInternet - 1].Addresses().empty());
    EXPECT_EQ(lists[kZoneIntranet - 1].Addresses(),
              (std::vector<SiteEntry>{{ip(192, 168, 1, 0), kMask24}, {0, kHostMask}}));

    host.setRoutes(std::nullopt);
    FillLocalNetworks(lists, false, host);
    EXPECT_EQ(lists[kZoneIntranet - 1].Addresses(), (std::vector<SiteEntry>{{0, kHostMask}}))
        << "an unreadable routing table adds no networks";
}

// Three profiles: Home knows 10.0.0.0/8 as local, Office knows 10.1.0.0/16 only as Internet, Road is
// empty.
ZoneSettings tenNetworkProfiles() {
    ZoneSettings zones;
    zones.Sites(kProfileHome, kZoneIntranet).AddAddress({ip(10, 0, 0, 0), kMask8});
    zones.Sites(kProfileHome, kZoneIntranet).AddAddress({0, kHostMask});
    zones.Sites(kProfileOffice, kZoneInternet).AddAddress({ip(10, 1, 0, 0), kMask16});
    return zones;
}

TEST(DetectProfile, ScoresTwoForLocalOneForInternetAndNothingForAnUnknownNetwork) {
    const std::vector<SiteEntry> networks{{ip(10, 1, 0, 0), kMask16}, {0, kHostMask}};
    const ZoneSettings zones = tenNetworkProfiles();
    EXPECT_EQ(ProfileScore(zones.ProfileSites(kProfileHome), networks), 4);
    EXPECT_EQ(ProfileScore(zones.ProfileSites(kProfileOffice), networks), 0)
        << "0.0.0.0 lies in neither of its lists";
    EXPECT_EQ(ProfileScore(zones.ProfileSites(kProfileRoad), networks), 0);

    ZoneSiteLists mixed;
    mixed[kZoneIntranet - 1].AddAddress({ip(10, 0, 0, 0), kMask8});
    mixed[kZoneInternet - 1].AddAddress({0, 0}); // everything
    EXPECT_EQ(ProfileScore(mixed, networks), 3);
    EXPECT_EQ(ProfileScore(mixed, {}), 0);
}

TEST(DetectProfile, PicksTheBestScoreTheLowestNumberOnATieAndNoneAtZero) {
    test::ZonesFakeHost host;
    host.setRoutes(std::vector<HostRoute>{{ip(10, 1, 0, 0), kMask16}, {0, 0}});
    EXPECT_EQ(DetectProfile(tenNetworkProfiles(), host), kProfileHome);

    ZoneSettings later = tenNetworkProfiles();
    // Without its local list Home knows neither network and falls to 0. Road now scores 2 for the
    // local network and 1 for the null host, so it wins with 3.
    later.Sites(kProfileHome, kZoneIntranet).Clear();
    later.Sites(kProfileRoad, kZoneIntranet).AddAddress({ip(10, 1, 0, 0), kMask16});
    later.Sites(kProfileRoad, kZoneInternet).AddAddress({0, kHostMask});
    EXPECT_EQ(DetectProfile(later, host), kProfileRoad);

    ZoneSettings tie = later;
    // Gives Office the same entries as Road, so both score 3 and the lower profile number decides.
    tie.Sites(kProfileOffice, kZoneIntranet).CopyList(later.Sites(kProfileRoad, kZoneIntranet));
    tie.Sites(kProfileOffice, kZoneInternet).CopyList(later.Sites(kProfileRoad, kZoneInternet));
    EXPECT_EQ(DetectProfile(tie, host), kProfileOffice);

    EXPECT_EQ(DetectProfile(ZoneSettings{}, host), kNoProfile);
}

TEST(DetectProfile, WithoutARoutingTableOnlyTheNullHostIsScored) {
    test::ZonesFakeHost host;
    host.setRoutes(std::nullopt);
    ZoneSettings zones;
    // A single point from the Internet list is enough to choose a profile, since the other two
    // stay at 0.
    zones.Sites(kProfileOffice, kZoneInternet).AddAddress({0, kHostMask});
    EXPECT_EQ(DetectProfile(zones, host), kProfileOffice);
}

TEST(UnknownNetworks, AreThePresentNetworksInNeitherTheLocalNorTheInternetList) {
    test::ZonesFakeHost host;
    host.setRoutes(std::vector<HostRoute>{{ip(10, 1, 0, 0), kMask16}, {ip(192, 168, 1, 0), kMask24}});
    const ZoneSettings zones = tenNetworkProfiles();
    EXPECT_EQ(UnknownNetworks(zones, kProfileHome, host).Addresses(),
              (std::vector<SiteEntry>{{ip(192, 168, 1, 0), kMask24}}));
    EXPECT_EQ(UnknownNetworks(zones, kProfileOffice, host).Addresses(),
              (std::vector<SiteEntry>{{ip(192, 168, 1, 0), kMask24}, {0, kHostMask}}));
    // Road has empty lists, so both routes and the null host are unknown.
    EXPECT_EQ(UnknownNetworks(zones, kProfileRoad, host).Addresses().size(), 3u);
    // 7 is the number of none of the profiles; the answer is an empty list, not the full set of
    // networks.
    EXPECT_TRUE(UnknownNetworks(zones, 7, host).Addresses().empty());
}

TEST(IsOutsideKnownNetworks, LooksAtTheCurrentProfileAndIgnoresBroadcasts) {
    ZoneSettings zones = tenNetworkProfiles();
    struct Case {
        int profile;
        uint32_t address;
        bool outside;
    };
    const Case cases[] = {
        {kProfileHome, ip(10, 7, 7, 7), false},
        {kProfileHome, ip(192, 168, 1, 2), true},
        {kProfileHome, 0, false},
        {kProfileHome, ip(255, 255, 255, 255), false},
        {kProfileOffice, ip(10, 1, 2, 3), false},
        {kProfileOffice, ip(10, 2, 0, 1), true},
        {kProfileOffice, ip(255, 1, 2, 3), false},
        {kProfileRoad, ip(10, 1, 2, 3), true},
    };
    for (const Case& c : cases) {
        // The function takes no profile argument and reads the current one from the settings, so
        // it has to be set before each check.
        zones.SetCurrentProfile(c.profile);
        EXPECT_EQ(IsOutsideKnownNetworks(zones, c.address), c.outside)
            << "profile " << c.profile << ", " << FormatAddress(c.address);
    }
}

} // namespace
} // namespace hv
