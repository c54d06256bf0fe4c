// Site lists: address texts, the list operations, the stored form and the driver's site table.

#include "rules/SiteList.h"

#include "ZonesFakeHost.h"
#include "rules/SiteData.h"
#include "rules/SiteTable.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::ip;

// Checks how site addresses are written as text, kept in a list, stored, and packed into the table
// for the driver. Addresses are 32-bit numbers with the first octet in the highest byte. A list
// keeps the entered address and mask pairs apart from its effective pairs, which are the entered
// ones followed by the addresses its host names resolved to; adding, removing, copying and
// SetResolved have to keep the two consistent. The stored form writes each number lowest byte
// first, while the driver's table has the highest byte first and a type byte after each pair.
TEST(SiteAddressText, FormatsTheMostSignificantByteFirst) {
    EXPECT_EQ(FormatAddress(ip(192, 168, 1, 20)), "192.168.1.20");
    EXPECT_EQ(FormatAddress(0), "0.0.0.0");
    EXPECT_EQ(FormatAddress(kHostMask), "255.255.255.255");
}

TEST(SiteAddressText, ParsesFourOctetsAndRejectsEverythingElse) {
    struct Case {
        const char* text;
        std::optional<uint32_t> address;
    };
    const Case cases[] = {
        {"10.1.2.3", ip(10, 1, 2, 3)},
        {"255.255.0.0", ip(255, 255, 0, 0)},
        {"0.0.0.0", 0u},
        {"", std::nullopt},
        {"10.1.2", std::nullopt},
        {"10.1.2.3.4", std::nullopt},
        {"10.1.2.256", std::nullopt},
        {"10..2.3", std::nullopt},
        {"10.1.2.3.", std::nullopt},
        {"a.b.c.d", std::nullopt},
        {"-1.0.0.0", std::nullopt},
        {" 1.2.3.4", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseAddress(c.text), c.address) << '"' << c.text << '"';
    EXPECT_EQ(ParseMask(""), kHostMask) << "an empty mask names a single host";
    EXPECT_EQ(ParseMask("255.255.255.0"), ip(255, 255, 255, 0));
    EXPECT_EQ(ParseMask("x"), std::nullopt);
}

TEST(SiteListAddresses, AddRemoveAndContainsKeepAddressesAndEffectiveInStep) {
    SiteList list;
    const SiteEntry net{ip(10, 0, 0, 0), ip(255, 0, 0, 0)};
    const SiteEntry host{ip(10, 1, 1, 1), kHostMask};
    EXPECT_TRUE(list.AddAddress(net));
    EXPECT_FALSE(list.AddAddress(net)) << "no two entries are equal";
    EXPECT_TRUE(list.AddAddress(host));
    EXPECT_EQ(list.Addresses(), (std::vector<SiteEntry>{net, host}));
    EXPECT_EQ(list.Effective(), list.Addresses());
    EXPECT_TRUE(list.ContainsAddress(host));
    EXPECT_FALSE(list.ContainsAddress({ip(10, 1, 1, 1), ip(255, 255, 0, 0)}))
        << "the mask is part of the pair";

    EXPECT_TRUE(list.RemoveAddress(net));
    EXPECT_FALSE(list.RemoveAddress(net));
    EXPECT_EQ(list.Addresses(), (std::vector<SiteEntry>{host}));
    EXPECT_EQ(list.Effective(), (std::vector<SiteEntry>{host}));
}

TEST(SiteListAddresses, RemovingAnAddressAlsoRemovesAnEqualResolvedOne) {
    SiteList list;
    list.AppendHostName("a.example");
    list.SetResolved({ip(1, 2, 3, 4)});
    // The result speaks of the entered pairs alone. It is false here, yet the effective list still
    // loses 1.2.3.4.
    EXPECT_FALSE(list.RemoveAddress({ip(1, 2, 3, 4), kHostMask}))
        << "a resolved address is not an entered one";
    EXPECT_TRUE(list.Effective().empty());
}

TEST(SiteListAddresses, AnAddressMatchesWhenItLiesInSomeEntrysNetwork) {
    SiteList list;
    list.AddAddress({ip(10, 0, 0, 0), ip(255, 0, 0, 0)});
    list.AddAddress({ip(192, 168, 1, 7), kHostMask});
    list.AddAddress({ip(172, 16, 5, 9), ip(255, 255, 0, 0)}); // host bits beyond the mask are ignored
    struct Case {
        uint32_t address;
        bool matches;
    };
    const Case cases[] = {
        {ip(10, 200, 3, 4), true},   {ip(11, 0, 0, 0), false},    {ip(192, 168, 1, 7), true},
        {ip(192, 168, 1, 8), false}, {ip(172, 16, 200, 1), true}, {ip(172, 17, 5, 9), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.MatchesAddress(c.address), c.matches) << FormatAddress(c.address);

    SiteList resolvedOnly;
    resolvedOnly.AppendHostName("h");
    resolvedOnly.SetResolved({ip(8, 8, 8, 8)});
    EXPECT_FALSE(resolvedOnly.MatchesAddress(ip(8, 8, 8, 8))) << "matching looks at the entered addresses";
}

TEST(SiteListHostNames, CompareWithoutCase) {
    SiteList list;
    EXPECT_TRUE(list.AddHostName("Mail.Example.com"));
    EXPECT_FALSE(list.AddHostName("mail.example.COM"));
    EXPECT_TRUE(list.HasHostName("MAIL.EXAMPLE.COM"));
    // AppendHostName skips the duplicate check of AddHostName, so the list now holds two spellings
    // of one name. The first removal takes Mail.Example.com and leaves this one.
    list.AppendHostName("mail.example.com"); // a stored list may repeat a name
    EXPECT_TRUE(list.RemoveHostName("MAIL.example.com"));
    EXPECT_EQ(list.HostNames(), (std::vector<std::string>{"mail.example.com"}))
        << "only the first is removed";
    EXPECT_TRUE(list.RemoveHostName("mail.example.com"));
    EXPECT_FALSE(list.RemoveHostName("mail.example.com"));
    EXPECT_FALSE(list.HasHostName("mail.example.com"));
}

TEST(SiteListCopy, TheTargetTakesTheSourcesEffectiveAddressesAndNames) {
    SiteList source;
    source.AddAddress({ip(10, 0, 0, 0), ip(255, 0, 0, 0)});
    source.AppendHostName("a.example");
    source.SetResolved({ip(1, 1, 1, 1)});
    SiteList target;
    target.AddAddress({ip(9, 9, 9, 9), kHostMask});
    target.AppendHostName("old.example");

    target.CopyList(source);
    const std::vector<SiteEntry> expected{{ip(10, 0, 0, 0), ip(255, 0, 0, 0)}, {ip(1, 1, 1, 1), kHostMask}};
    EXPECT_EQ(target.Addresses(), expected);
    EXPECT_EQ(target.Effective(), expected);
    EXPECT_EQ(target.HostNames(), (std::vector<std::string>{"a.example"}));
    // A copy that emptied the target before reading the source would lose everything here.
    target.CopyList(target);
    EXPECT_EQ(target.Addresses(), expected) << "copying a list onto itself keeps it";
}

TEST(SiteListCopy, ResolvedAddressesFollowTheEnteredOnesWithoutRepeatingThem) {
    SiteList list;
    list.AddAddress({ip(1, 1, 1, 1), kHostMask});
    list.AddAddress({ip(2, 0, 0, 0), ip(255, 0, 0, 0)});
    list.SetResolved({ip(1, 1, 1, 1), ip(2, 2, 2, 2)});
    EXPECT_EQ(list.Effective(), (std::vector<SiteEntry>{{ip(1, 1, 1, 1), kHostMask},
                                                        {ip(2, 0, 0, 0), ip(255, 0, 0, 0)},
                                                        {ip(2, 2, 2, 2), kHostMask}}));
    list.SetResolved({});
    EXPECT_EQ(list.Effective(), list.Addresses()) << "a new resolution replaces the old addresses";
}

TEST(SiteStoredForm, AddressesAreLittleEndianPairsInHostOrder) {
    const std::vector<SiteEntry> entries{{ip(192, 168, 1, 0), ip(255, 255, 255, 0)}, {0, kHostMask}};
    const std::vector<uint8_t> expected{0x00, 0x01, 0xA8, 0xC0, 0x00, 0xFF, 0xFF, 0xFF,
                                        0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(EncodeSiteData(entries), expected);
    EXPECT_EQ(DecodeSiteData(expected), entries);
    EXPECT_EQ(DecodeSiteData({}), std::vector<SiteEntry>{});
    // Lengths that are no multiple of eight fail as a whole: nine bytes do not yield one entry and
    // a remainder.
    for (size_t length : {1u, 7u, 9u, 15u}) {
        const std::vector<uint8_t> data(length, 0);
        EXPECT_EQ(DecodeSiteData(data), std::nullopt) << length << " bytes";
    }
}

TEST(SiteStoredForm, HostNamesEndInLineFeeds) {
    EXPECT_EQ(EncodeHostNames({"a.example", "b.example"}), "a.example\nb.example\n");
    EXPECT_EQ(EncodeHostNames({}), "");
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // A last name without a line feed still counts, whereas a line feed at the end starts no
    // further name. Blank lines are kept as empty names, so a list comes back with the same number
    // of names.
    const Case cases[] = {
        {"", {}}, {"a\nb\n", {"a", "b"}}, {"a\nb", {"a", "b"}}, {"a\n\nb\n", {"a", "", "b"}}, {"\n", {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeHostNames(c.text), c.names) << '"' << c.text << '"';
}

// The index into the array is the zone, and the same number becomes the type byte in the driver's
// table. Trusted also holds a resolved address, so the four lists give five entries.
ZoneSiteLists sampleLists() {
    ZoneSiteLists lists;
    lists[0].AddAddress({ip(1, 0, 0, 0), ip(255, 0, 0, 0)});         // Internet
    lists[1].AddAddress({ip(192, 168, 1, 0), ip(255, 255, 255, 0)}); // Local intranet
    lists[2].AddAddress({ip(10, 0, 0, 5), kHostMask});               // Trusted
    lists[2].AppendHostName("t.example");
    lists[2].SetResolved({ip(10, 0, 0, 6)});
    lists[3].AddAddress({ip(6, 6, 6, 6), kHostMask}); // Restricted
    return lists;
}

TEST(DriverSiteTable, ListsGoInTheOrderRestrictedTrustedInternetIntranetInNetworkOrder) {
    const std::vector<uint8_t> table = BuildSiteTable(sampleLists(), {});
    // Nine bytes an entry: four of address, four of mask and the type. The lists go in the order
    // 3, 2, 0, 1, so a builder that simply walks the array fails here.
    const std::vector<uint8_t> expected{
        6,   6,   6, 6, 255, 255, 255, 255, 3, // Restricted
        10,  0,   0, 5, 255, 255, 255, 255, 2, // Trusted, entered
        10,  0,   0, 6, 255, 255, 255, 255, 2, // Trusted, resolved
        1,   0,   0, 0, 255, 0,   0,   0,   0, // Internet
        192, 168, 1, 0, 255, 255, 255, 0,   1, // Local intranet
    };
    EXPECT_EQ(table, expected);
    EXPECT_EQ(DecodeDriverSiteTable(table).at(4),
              (DriverSiteEntry{ip(192, 168, 1, 0), ip(255, 255, 255, 0), kSiteTypeIntranet}));
    EXPECT_TRUE(BuildSiteTable(ZoneSiteLists{}, {}).empty());
}

TEST(DriverSiteTable, OnlyTheDriversOwnEntriesAreKeptAndTheyFollowOursUnchanged) {
    // Types 2 and 3 are among those of the site lists and are dropped, since BuildSiteTable
    // supplies these entries anew. 4 and 0xFF match no list and have to survive.
    std::vector<uint8_t> driverTable;
    AppendDriverSiteEntry(driverTable, {ip(1, 2, 3, 4), kHostMask, kSiteTypeTrusted});
    AppendDriverSiteEntry(driverTable, {ip(5, 6, 7, 8), ip(255, 255, 0, 0), 4});
    AppendDriverSiteEntry(driverTable, {ip(9, 9, 9, 9), kHostMask, kSiteTypeRestricted});
    AppendDriverSiteEntry(driverTable, {ip(7, 7, 7, 7), kHostMask, 0xFF});
    driverTable.push_back(9); // a short tail is no entry

    const std::vector<uint8_t> kept = KeepDriverOwnedSites(driverTable);
    ASSERT_EQ(DecodeDriverSiteTable(kept),
              (std::vector<DriverSiteEntry>{{ip(5, 6, 7, 8), ip(255, 255, 0, 0), 4},
                                            {ip(7, 7, 7, 7), kHostMask, 0xFF}}));

    const std::vector<uint8_t> table = BuildSiteTable(sampleLists(), kept);
    // Five entries come from the sample lists and two are the kept ones, which fill the last 18
    // bytes.
    ASSERT_EQ(table.size(), 7 * kDriverSiteEntrySize);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), table.end() - long(kept.size())));
}

} // namespace
} // namespace hv
