// Zone settings in the registry: defaults, the stored layout, what a load repairs, and saves that keep
// the old settings when they fail.

#include "ZonesFakeHost.h"
#include "platform/RegistryValues.h"
#include "rules/SiteData.h"
#include "rules/Zones.h"
#include "support/FailingRegistry.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::ip;

constexpr RegRoot kCu = RegRoot::CurrentUser;
// The three keys are spelled out from the firewall key instead of taken from ProfileKeyOf, so a
// profile whose key name changed would fail here and not go unnoticed.
const std::string kHome = std::string(kFirewallKey) + "\\Home";
const std::string kOffice = std::string(kFirewallKey) + "\\Office";
const std::string kRoad = std::string(kFirewallKey) + "\\Road";

// Each test gets its own fixture object and with it an empty in-memory registry, so nothing one
// test stores is seen by the next.
class ZonesStore : public ::testing::Test {
protected:
    std::unique_ptr<Registry> m_reg = makeMemoryRegistry();
    Registry& reg() { return *m_reg; }

    // Returns the raw bytes so that a test can check the exact layout. The checks are EXPECT
    // because a function that returns a value cannot use ASSERT; a missing value is reported by
    // name and the test goes on.
    std::vector<uint8_t> binary(const std::string& key, const char* name) {
        RegValue value;
        EXPECT_EQ(reg().queryValue(kCu, key, name, value), RegStatus::Ok) << name;
        EXPECT_EQ(value.type, RegType::Binary) << name;
        return value.data;
    }

    // Settings with something in every profile.
    static ZoneSettings sample() {
        ZoneSettings zones;
        // Levels are given in the order Internet, Local intranet, Trusted, Restricted. Trusted is
        // 0 in all three profiles because a load sets it to the low level whatever is stored;
        // another number here would not survive the round trip.
        zones.SetProfileLevels(kProfileHome, {1, 2, 0, 3});
        zones.SetProfileLevels(kProfileOffice, {3, 1, 0, 1});
        zones.SetProfileLevels(kProfileRoad, {2, 2, 0, 2});
        zones.Sites(kProfileHome, kZoneIntranet).AddAddress({ip(192, 168, 1, 0), ip(255, 255, 255, 0)});
        zones.Sites(kProfileHome, kZoneIntranet).AddAddress({0, kHostMask});
        zones.Sites(kProfileOffice, kZoneInternet).AddAddress({ip(1, 0, 0, 0), ip(255, 0, 0, 0)});
        zones.Sites(kProfileOffice, kZoneTrusted).AddAddress({ip(10, 0, 0, 5), kHostMask});
        zones.Sites(kProfileOffice, kZoneTrusted).AddHostName("intranet.example");
        zones.Sites(kProfileRoad, kZoneRestricted).AddHostName("bad.example");
        zones.Sites(kProfileRoad, kZoneRestricted).AddHostName("worse.example");
        // Office is not the profile of new settings, so a load that ignores the stored profile is
        // noticed.
        zones.SetCurrentProfile(kProfileOffice);
        return zones;
    }
};

TEST_F(ZonesStore, NewSettingsHoldTheDefaults) {
    const ZoneSettings zones;
    EXPECT_EQ(zones.CurrentProfile(), kProfileHome);
    EXPECT_EQ(zones.ProfileKey(), "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\Firewall\\Home");
    for (int p = 0; p < kProfileCount; ++p) {
        // Every profile starts with the same four levels, whether or not it is the current one.
        EXPECT_EQ(zones.Levels(p), (ZoneLevels{kLevelHigh, kLevelLow, kLevelLow, kLevelHigh}));
        EXPECT_EQ(CountEffective(zones.ProfileSites(p)), 0);
    }
}

TEST_F(ZonesStore, AnEmptyStoreLoadsTheDefaultsAndCreatesTheKeys) {
    // Starts from filled settings on purpose: the load has to replace every list and level, and
    // one that only added what it found would leave the sample's entries behind.
    ZoneSettings zones = sample();
    ASSERT_TRUE(zones.LoadZones(reg()));
    EXPECT_EQ(zones.CurrentProfile(), kProfileHome);
    for (int p = 0; p < kProfileCount; ++p) {
        EXPECT_EQ(zones.Levels(p), kDefaultLevels);
        EXPECT_EQ(CountEffective(zones.ProfileSites(p)), 0);
        EXPECT_TRUE(zones.Sites(p, kZoneTrusted).HostNames().empty());
    }
    // A load also writes: with nothing stored it still creates the key of each profile, not just
    // that of the current one.
    for (const std::string& key : {kHome, kOffice, kRoad})
        EXPECT_TRUE(reg().keyExists(kCu, key)) << key;
}

TEST_F(ZonesStore, ASaveWritesTheDocumentedValues) {
    ASSERT_TRUE(sample().SaveZones(reg()));
    // Profiles are stored by number from 0, so Office is 1.
    EXPECT_EQ(readDword(reg(), kCu, kFirewallKey, "Profile"), 1u);
    EXPECT_EQ(readDword(reg(), kCu, kHome, "Internet"), 1u);
    EXPECT_EQ(readDword(reg(), kCu, kHome, "Local intranet"), 2u);
    EXPECT_EQ(readDword(reg(), kCu, kHome, "Trusted"), 0u);
    EXPECT_EQ(readDword(reg(), kCu, kHome, "Restricted"), 3u);
    EXPECT_EQ(binary(kHome, "Local intranet data"),
              (std::vector<uint8_t>{0, 1, 168, 192, 0, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255}));
    // An empty list is still written, as a binary value of no bytes, so that it replaces a longer
    // list saved earlier.
    EXPECT_TRUE(binary(kHome, "Internet data").empty()) << "an empty list is an empty value";
    EXPECT_TRUE(binary(kHome, "Trusted sites data").empty());
    EXPECT_TRUE(binary(kHome, "Restricted sites data").empty());
    EXPECT_EQ(readString(reg(), kCu, kHome, "Trusted URLs"), "");
    // Every name is followed by a line feed, the last one too, so two names give two line feeds
    // and no names give an empty string.
    EXPECT_EQ(readString(reg(), kCu, kOffice, "Trusted URLs"), "intranet.example\n");
    EXPECT_EQ(readString(reg(), kCu, kRoad, "Restricted URLs"), "bad.example\nworse.example\n");
    RegType type{};
    uint32_t size = 0;
    EXPECT_EQ(reg().queryInfo(kCu, kHome, "Internet URLs", type, size), RegStatus::NotFound)
        << "only Trusted and Restricted hold host names";
}

TEST_F(ZonesStore, EverythingSavedLoadsBackExceptAStoredTrustedLevel) {
    const ZoneSettings saved = sample();
    ASSERT_TRUE(saved.SaveZones(reg()));
    ZoneSettings loaded;
    ASSERT_TRUE(loaded.LoadZones(reg()));
    EXPECT_EQ(loaded.CurrentProfile(), kProfileOffice);
    EXPECT_EQ(loaded.ProfileKey(), kOffice);
    for (int p = 0; p < kProfileCount; ++p) {
        // The whole set of levels can be compared only because the sample's Trusted level already
        // is the one that a load forces.
        EXPECT_EQ(loaded.Levels(p), saved.Levels(p)) << "profile " << p;
        // Profiles count from 0 but zones from 1, hence the inclusive upper bound.
        for (int zone = 1; zone <= kZoneCount; ++zone) {
            EXPECT_EQ(loaded.Sites(p, zone).Addresses(), saved.Sites(p, zone).Addresses());
            // A load does not resolve names, so the effective list is just the typed addresses,
            // even in the zones that hold host names.
            EXPECT_EQ(loaded.Sites(p, zone).Effective(), saved.Sites(p, zone).Addresses());
            EXPECT_EQ(loaded.Sites(p, zone).HostNames(), saved.Sites(p, zone).HostNames());
        }
    }
}

TEST_F(ZonesStore, HostNamesSurviveASaveWhileTheirAddressesDoNot) {
    ZoneSettings zones = sample();
    // This must be a reference: the resolved address has to end up in the settings that are saved
    // below.
    SiteList& trusted = zones.Sites(kProfileOffice, kZoneTrusted);
    trusted.SetResolved({ip(10, 9, 9, 9)});
    ASSERT_EQ(trusted.Effective().size(), 2u);
    ASSERT_TRUE(zones.SaveZones(reg()));
    EXPECT_EQ(DecodeSiteData(binary(kOffice, "Trusted sites data")),
              (std::vector<SiteEntry>{{ip(10, 0, 0, 5), kHostMask}}));

    ZoneSettings loaded;
    ASSERT_TRUE(loaded.LoadZones(reg()));
    EXPECT_EQ(loaded.Sites(kProfileOffice, kZoneTrusted).HostNames(),
              (std::vector<std::string>{"intranet.example"}));
    EXPECT_EQ(loaded.Sites(kProfileOffice, kZoneTrusted).Effective(),
              (std::vector<SiteEntry>{{ip(10, 0, 0, 5), kHostMask}}));
}

TEST_F(ZonesStore, LevelsThatCannotBeReadTakeTheirDefaultsAndTrustedIsAlwaysLow) {
    ASSERT_EQ(reg().createKey(kCu, kHome), RegStatus::Ok);
    ASSERT_EQ(writeDword(reg(), kCu, kHome, "Internet", 1), RegStatus::Ok);
    ASSERT_EQ(writeString(reg(), kCu, kHome, "Local intranet", "2"), RegStatus::Ok); // wrong type
    ASSERT_EQ(writeDword(reg(), kCu, kHome, "Trusted", 2), RegStatus::Ok);
    // A Dword needs four bytes. These two would give 3 if they were read anyway; the load has to
    // take the default instead.
    const uint8_t shortDword[2] = {3, 0};
    ASSERT_EQ(reg().setValue(kCu, kHome, "Restricted", RegType::Dword, shortDword), RegStatus::Ok);
    ASSERT_EQ(reg().createKey(kCu, kOffice), RegStatus::Ok);
    // Trusted and Local intranet both store 3 here, and only Local intranet keeps it, so the
    // forced low level is a rule for one zone and not a limit on the number.
    ASSERT_EQ(writeDword(reg(), kCu, kOffice, "Trusted", 3), RegStatus::Ok);
    ASSERT_EQ(writeDword(reg(), kCu, kOffice, "Local intranet", 3), RegStatus::Ok);

    ZoneSettings zones;
    ASSERT_TRUE(zones.LoadZones(reg()));
    EXPECT_EQ(zones.Levels(kProfileHome), (ZoneLevels{1, kLevelLow, kLevelLow, kLevelHigh}));
    EXPECT_EQ(zones.Levels(kProfileOffice), (ZoneLevels{kLevelHigh, kLevelCustom, kLevelLow, kLevelHigh}));
    // Road has no key at all, which must not stop the load or disturb the other two profiles.
    EXPECT_EQ(zones.Levels(kProfileRoad), kDefaultLevels);
}

TEST_F(ZonesStore, AStoredProfileOutsideTheThreeReadsAsHome) {
    struct Case {
        const char* what;
        std::function<RegStatus(Registry&)> store;
        int profile;
    };
    // 2 is the last valid number and 3 the first invalid one. 0xFFFFFFFF becomes -1 as a signed
    // number, so a check for the upper bound alone would let it through.
    const Case cases[] = {
        {"2", [](Registry& r) { return writeDword(r, kCu, kFirewallKey, "Profile", 2); }, kProfileRoad},
        {"3", [](Registry& r) { return writeDword(r, kCu, kFirewallKey, "Profile", 3); }, kProfileHome},
        {"-1", [](Registry& r) { return writeDword(r, kCu, kFirewallKey, "Profile", 0xFFFFFFFF); },
         kProfileHome},
        {"text", [](Registry& r) { return writeString(r, kCu, kFirewallKey, "Profile", "1"); }, kProfileHome},
    };
    // Every case gets a store of its own, so that no earlier Profile value can answer for it.
    for (const Case& c : cases) {
        auto store = makeMemoryRegistry();
        ASSERT_EQ(store->createKey(kCu, kFirewallKey), RegStatus::Ok);
        ASSERT_EQ(c.store(*store), RegStatus::Ok) << c.what;
        ZoneSettings zones;
        ASSERT_TRUE(zones.LoadZones(*store)) << c.what;
        EXPECT_EQ(zones.CurrentProfile(), c.profile) << c.what;
        EXPECT_EQ(zones.ProfileKey(), ProfileKeyOf(c.profile)) << c.what;
    }
}

TEST_F(ZonesStore, SettingTheProfileAcceptsOnlyTheThree) {
    ZoneSettings zones;
    // New settings have Home as their current profile, so these levels go to Home; the last check
    // of the test finds them there.
    zones.SetLevels({3, 3, 3, 3});
    EXPECT_TRUE(zones.SetCurrentProfile(kProfileRoad));
    EXPECT_EQ(zones.ProfileKey(), kRoad);
    EXPECT_EQ(zones.GetLevels(), kDefaultLevels) << "levels belong to their profile";
    // -1 and 3 lie just outside the valid range. A refused number must leave both the profile and
    // its key alone, or later calls would work on a profile that the key does not match.
    for (int bad : {-1, 3, 100}) {
        EXPECT_FALSE(zones.SetCurrentProfile(bad));
        EXPECT_EQ(zones.CurrentProfile(), kProfileRoad);
        EXPECT_EQ(zones.ProfileKey(), kRoad);
    }
    EXPECT_EQ(zones.Levels(kProfileHome), (ZoneLevels{3, 3, 3, 3}));
}

TEST_F(ZonesStore, ADamagedAddressValueLoadsNeitherItsAddressesNorItsNames) {
    ASSERT_TRUE(sample().SaveZones(reg()));
    // Nine bytes are no whole number of eight-byte entries, so the value is damaged and not merely
    // short.
    const uint8_t nine[9] = {};
    ASSERT_EQ(reg().setValue(kCu, kOffice, "Trusted sites data", RegType::Binary, nine), RegStatus::Ok);
    // A value of the wrong type counts as missing: its list is empty but its names still load.
    ASSERT_EQ(writeString(reg(), kCu, kRoad, "Restricted sites data", "1.2.3.4"), RegStatus::Ok);

    ZoneSettings zones;
    ASSERT_TRUE(zones.LoadZones(reg()));
    EXPECT_TRUE(zones.Sites(kProfileOffice, kZoneTrusted).Addresses().empty());
    // The name is still stored intact, yet it is skipped along with the damaged addresses of its
    // zone.
    EXPECT_TRUE(zones.Sites(kProfileOffice, kZoneTrusted).HostNames().empty());
    EXPECT_EQ(zones.Sites(kProfileOffice, kZoneInternet).Addresses().size(), 1u) << "other lists load";
    EXPECT_TRUE(zones.Sites(kProfileRoad, kZoneRestricted).Addresses().empty());
    EXPECT_EQ(zones.Sites(kProfileRoad, kZoneRestricted).HostNames().size(), 2u);
}

TEST_F(ZonesStore, StoredDuplicatesLoadOnce) {
    ASSERT_EQ(reg().createKey(kCu, kHome), RegStatus::Ok);
    // Both entries are encoded and stored directly, so the load itself has to drop the repeated
    // one.
    const std::vector<SiteEntry> twice{{ip(1, 1, 1, 1), kHostMask}, {ip(1, 1, 1, 1), kHostMask}};
    ASSERT_EQ(reg().setValue(kCu, kHome, "Internet data", RegType::Binary, EncodeSiteData(twice)),
              RegStatus::Ok);
    ZoneSettings zones;
    ASSERT_TRUE(zones.LoadZones(reg()));
    EXPECT_EQ(zones.Sites(kProfileHome, kZoneInternet).Addresses().size(), 1u);
}

TEST_F(ZonesStore, AFailedSaveKeepsTheSettingsSavedBefore) {
    ASSERT_TRUE(sample().SaveZones(reg()));
    ZoneSettings changed = sample();
    // The changes are of three kinds, a different profile, an added address and a cleared list,
    // and each is checked for afterwards.
    changed.SetCurrentProfile(kProfileHome);
    changed.Sites(kProfileHome, kZoneInternet).AddAddress({ip(8, 8, 8, 8), kHostMask});
    changed.Sites(kProfileRoad, kZoneRestricted).Clear();

    // The last value a save writes is refused.
    test::FailingRegistry refusing(reg(), kRoad, "Restricted URLs");
    // All earlier values of this save have been accepted by the time the refusal comes, so the
    // save must not leave them in force.
    EXPECT_FALSE(changed.SaveZones(refusing));

    ZoneSettings loaded;
    // Read from the underlying registry, not through the refusing one, to see what was really
    // kept.
    ASSERT_TRUE(loaded.LoadZones(reg()));
    EXPECT_EQ(loaded.CurrentProfile(), kProfileOffice);
    EXPECT_TRUE(loaded.Sites(kProfileHome, kZoneInternet).Addresses().empty());
    EXPECT_EQ(loaded.Sites(kProfileRoad, kZoneRestricted).HostNames().size(), 2u);
}

TEST_F(ZonesStore, ASaveInterruptedAtAnyWriteKeepsTheSettingsSavedBefore) {
    ASSERT_TRUE(sample().SaveZones(reg()));
    ZoneSettings changed;
    changed.SetCurrentProfile(kProfileRoad);
    changed.Sites(kProfileHome, kZoneTrusted).AddHostName("new.example");

    // The number of accepted writes grows by one each round, so each write of a save is once the
    // first to be refused. The loop has no other end than a save that succeeds.
    for (int allowed = 0;; ++allowed) {
        test::FailingRegistry failing(reg());
        failing.allowWrites(allowed);
        if (changed.SaveZones(failing))
            break;
        ZoneSettings loaded;
        ASSERT_TRUE(loaded.LoadZones(reg()));
        EXPECT_EQ(loaded.CurrentProfile(), kProfileOffice) << allowed << " writes";
        EXPECT_TRUE(loaded.Sites(kProfileHome, kZoneTrusted).HostNames().empty()) << allowed << " writes";
        EXPECT_EQ(loaded.Sites(kProfileRoad, kZoneRestricted).HostNames().size(), 2u) << allowed << " writes";
    }
    // The save that ran to its end must have replaced everything: the profile is Road, and the
    // sample's restricted names are gone because the changed settings never had them.
    ZoneSettings loaded;
    ASSERT_TRUE(loaded.LoadZones(reg()));
    EXPECT_EQ(loaded.CurrentProfile(), kProfileRoad);
    EXPECT_TRUE(loaded.Sites(kProfileRoad, kZoneRestricted).HostNames().empty());
}

TEST_F(ZonesStore, ResettingTheProfileOnAFirstStartFillsItsLocalIntranetFromTheRoutes) {
    test::ZonesFakeHost host;
    // The second route, address 0 with mask 0, is the default route and matches every address. It
    // must not become an intranet entry, or the whole Internet would count as local.
    host.setRoutes(std::vector<HostRoute>{{ip(192, 168, 1, 0), ip(255, 255, 255, 0)}, {0, 0}});
    ZoneSettings zones = sample();
    zones.SetCurrentProfile(kProfileHome);
    zones.Sites(kProfileHome, kZoneInternet).AddAddress({ip(1, 1, 1, 1), kHostMask});
    zones.Sites(kProfileHome, kZoneTrusted).AddHostName("t.example");
    zones.ResetCurrentProfile(host);

    EXPECT_EQ(zones.GetLevels(), (ZoneLevels{2, 0, 0, 2}));
    EXPECT_EQ(zones.Sites(kProfileHome, kZoneIntranet).Addresses(),
              (std::vector<SiteEntry>{{ip(192, 168, 1, 0), ip(255, 255, 255, 0)}, {0, kHostMask}}));
    // The two are the intranet entries just checked, so the Internet address added above is gone.
    EXPECT_EQ(CountEffective(zones.CurrentSites()), 2) << "the other lists are emptied";
    EXPECT_TRUE(zones.Sites(kProfileHome, kZoneTrusted).HostNames().empty());
    EXPECT_EQ(zones.Levels(kProfileOffice), (ZoneLevels{3, 1, 0, 1})) << "other profiles keep theirs";
    EXPECT_EQ(zones.Sites(kProfileOffice, kZoneTrusted).HostNames().size(), 1u);
}

} // namespace
} // namespace hv
