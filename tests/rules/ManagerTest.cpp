// The rule manager against a driver and machine of the test's own: what each push sends and in which
// mode, the start-up load, the filter mode and switches, and remembered answers stored the moment
// they are given.

#include "rules/Manager.h"

#include "RulesMachine.h"
#include "platform/NamedEvent.h"
#include "platform/RegistryValues.h"
#include "rules/DriverTables.h"
#include "rules/RuleBaseStore.h"
#include "rules/RuleStore.h"
#include "rules/SiteTable.h"
#include "settings/GeneralSettings.h"
#include "settings/ProductEvents.h"
#include "support/ReadOnlyStore.h"
#include "tests/rules/ManagerFakes.h"

#include <fstream>
#include <gtest/gtest.h>

namespace hv {
namespace {

// Runs the rule manager between a registry store and a fake driver and looks at both ends: the
// fields of the driver and what the store holds. The fixture builds the manager on first use, so a
// test can prepare the store or the driver before any manager code runs. A table goes out with the
// driver held in mode 0, after which the mode is given back. Remembered answers, parent decisions,
// the mode and the switches must be in the store without a SaveAll, so the tests read it directly
// or load it afresh through stored().
constexpr char kApplications[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\Applications";
constexpr char kAppsInfo[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\AppsInfo";
constexpr char kAppsParent[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\AppsParent";

class Manager : public test::RulesMachine {
protected:
    Manager() {
        m_ini = m_xdg.root().file("dhv.ini");
        // One rule line gives the first-start test known counts: one application with one rule.
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the manager can read it.
        std::ofstream(m_ini) << "[SYSTEM]\nDNS=17 A O 1024-65535 53-53 LMH\n";
        // The local network and a default route. The first-start test expects the network among
        // the Local intranet sites.
        m_host.routeTable = {{0xC0A80100, 0xFFFFFF00}, {0, 0}};
    }

    // Later calls return the same manager. After m_manager.reset() the next call builds a new one
    // on the same store, which is how a restart is played.
    CHVManager& manager() {
        if (!m_manager) {
            ManagerOptions options;
            options.defaultRulesPath = m_ini;
            // A made-up short form that differs from the path it was given and needs no file
            // system.
            options.shortPath = [](std::string_view p) { return "S:" + std::string(p); };
            m_manager = std::make_unique<CHVManager>(reg(), m_driver, m_host, options);
        }
        return *m_manager;
    }

    // A fresh collection read back from the store.
    CHVApps stored() {
        CHVApps apps;
        LoadRuleBase(reg(), apps);
        return apps;
    }

    static CHVPacket udpOut(const std::string& app, uint16_t src, uint16_t dst, uint32_t known) {
        CHVPacket packet;
        packet.m_kind = 1;
        packet.m_initiating = 1;
        packet.m_appPath = app;
        packet.m_protocol = 17;
        packet.m_srcPort = src;
        packet.m_dstPort = dst;
        packet.m_knownPorts = known;
        packet.m_srcAddr = networkByteOrder(0xC0A80102);
        packet.m_dstAddr = networkByteOrder(0x08080808);
        packet.m_protocolText = "UDP (17)";
        return packet;
    }

    std::string m_ini;
    test::FakeDriver m_driver;
    test::FakeHost m_host;
    // Declared after the driver and the host it is built on, so it is destroyed before them.
    std::unique_ptr<CHVManager> m_manager;
};

TEST_F(Manager, FirstStartImportsTheDefaultsPushesEverythingAndSaves) {
    // Starting from 0, the 3 checked further down can have come from the load alone.
    m_driver.mode = 0;
    manager().LoadAll();
    EXPECT_TRUE(manager().IsFirstStart());
    ASSERT_EQ(manager().Apps().Count(), 1u);
    EXPECT_TRUE(manager().Apps().Apps()[0]->IsSystemServices());

    // One application, no twin; its DNS rule in all four zones at the default levels.
    const auto apps = DecodeAppTable(m_driver.apps);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].Slot(0, 2), 0);
    // One rule is sent as four entries, one for each zone.
    EXPECT_EQ(m_driver.rules.size(), 4 * kDriverRuleEntrySize);
    // The Home profile's Local intranet list came from the routes.
    const auto sites = DecodeDriverSiteTable(m_driver.sites);
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0], (DriverSiteEntry{0xC0A80100, 0xFFFFFF00, kSiteTypeIntranet}));
    EXPECT_EQ(sites[1], (DriverSiteEntry{0, 0xFFFFFFFF, kSiteTypeIntranet}));
    EXPECT_EQ(m_driver.parents, std::vector<std::string>{kSessionManagerParent});

    EXPECT_EQ(m_driver.mode, 3u) << "a fresh account filters in training";
    EXPECT_EQ(m_driver.blockMail, 0u);
    EXPECT_EQ(m_driver.blockAllExcept, 0u);
    for (uint32_t mode : m_driver.modesAtTables)
        EXPECT_EQ(mode, 0u);
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, kGeneralSettingsKey, "Firewall Status"), 3u);
    EXPECT_TRUE(reg().keyExists(RegRoot::CurrentUser, kFirewallKey));
    // Nothing here calls SaveAll, so the first start itself must have written the imported rules.
    EXPECT_EQ(stored().Count(), 1u);
}

TEST_F(Manager, LaterStartLoadsTheStoredRulesAndMode) {
    manager().LoadAll();
    manager().SetFilterMode(kModeBlockAll, false);
    manager().Shutdown();
    // Shutdown puts the driver into mode 0 but leaves the stored mode alone, or the next start
    // could not come back to 1.
    EXPECT_EQ(m_driver.mode, 0u);

    // The manager goes before the driver it was built on is overwritten. The fresh driver starts
    // in mode 2, so the 1 seen below has to come from the store.
    m_manager.reset();
    m_driver = test::FakeDriver();
    manager().LoadAll();
    EXPECT_FALSE(manager().IsFirstStart());
    EXPECT_EQ(manager().Apps().Count(), 1u);
    EXPECT_EQ(m_driver.mode, 1u);
    EXPECT_EQ(manager().GetFilterMode(), 1u);
}

// A later start on a store that can only be read (its folder is not the user's to write, the disk is
// full) gets everything the earlier run saved there: the load needs no write.
TEST_F(Manager, ALaterStartOnAStoreThatCanOnlyBeReadLoadsEverythingSaved) {
    // Four different levels, so that a mix-up between zones would show.
    const ZoneLevels levels{kLevelMedium, kLevelHigh, kLevelLow, kLevelCustom};
    const std::string parent = "C:\\Tools\\Launcher.exe";
    ManagerOptions options;
    options.defaultRulesPath = m_ini;
    // The lambda gets the store while it can still be written. The first manager is local to it
    // and is gone before the store is opened for reading.
    test::ReadOnlyStore store([&](Registry& writable) {
        CHVManager first(writable, m_driver, m_host, options);
        first.LoadAll();
        first.Zones().SetProfileLevels(kProfileHome, levels);
        first.SetParentDecision(parent, kParentAllowed);
        ASSERT_TRUE(first.SaveAll());
        // The mode and the switches are set after SaveAll, so finding them later shows that these
        // calls store by themselves.
        first.SetFilterMode(kModeFilter, false);
        first.SetBlockMail(1);
        first.SetBlockAllExcept(1);
    });
    // Where such a store cannot be set up, the test is skipped with the reason and does not fail.
    if (!store.get())
        GTEST_SKIP() << store.skipReason();
    Registry& reg = *store.get();
    // The switches are back at 99, so the values of 1 below must have been sent by the later load.
    m_driver = test::FakeDriver();

    CHVManager later(reg, m_driver, m_host, options);
    later.LoadAll();

    EXPECT_FALSE(later.IsFirstStart());
    EXPECT_EQ(later.Apps().Count(), 1u);
    EXPECT_EQ(later.Zones().Levels(kProfileHome), levels);
    EXPECT_EQ(later.Parents().count(parentKey(parent)), 1u);
    EXPECT_EQ(m_driver.mode, kModeFilter);
    EXPECT_EQ(m_driver.blockMail, 1u);
    EXPECT_EQ(m_driver.blockAllExcept, 1u);
    // Guards against an attempted write whose failure the load would otherwise hide.
    EXPECT_EQ(reg.writeFailures(), 0u) << reg.lastWriteFailure();
}

TEST_F(Manager, StoredModeZeroIsAnnounced) {
    ASSERT_EQ(reg().createKey(RegRoot::CurrentUser, kGeneralSettingsKey), RegStatus::Ok);
    ASSERT_EQ(writeDword(reg(), RegRoot::CurrentUser, kGeneralSettingsKey, "Firewall Status", 0),
              RegStatus::Ok);
    ASSERT_EQ(reg().createKey(RegRoot::CurrentUser, kApplications), RegStatus::Ok);
    // Created before the load, so that the announcement finds an event to set.
    auto off = NamedEvent::create(kFilteringOffEventName);
    ASSERT_TRUE(off);
    manager().LoadAll();
    EXPECT_EQ(m_driver.mode, 0u);
    EXPECT_TRUE(off->consume());
}

// Every push holds the driver in mode 0 while it sends and then gives it back the mode it had.
TEST_F(Manager, EveryPushRestoresTheModeItFound) {
    const std::pair<const char*, void (CHVManager::*)()> pushes[] = {
        {"PushAll", &CHVManager::PushAll},
        {"PushRules", &CHVManager::PushRules},
        {"PushSites", &CHVManager::PushSites},
        {"PushParents", &CHVManager::PushParents}};
    // Gives the rule and site pushes something to send.
    manager().Apps().AddNewApp(std::string(kSystemServicesKey));
    manager().Zones().CurrentSites()[0].AddAddress({0x01020304, 0xFFFFFFFF});
    for (uint32_t before : {0u, 1u, 2u, 3u}) {
        for (const auto& [name, push] : pushes) {
            m_driver.mode = before;
            m_driver.modesAtTables.clear();
            (manager().*push)();
            EXPECT_EQ(m_driver.mode, before) << name << " from mode " << before;
            // Without this check the loop below would pass even if no table had been sent.
            ASSERT_FALSE(m_driver.modesAtTables.empty()) << name;
            for (uint32_t mode : m_driver.modesAtTables)
                EXPECT_EQ(mode, 0u) << name << " sent a table outside mode 0";
        }
    }
}

TEST_F(Manager, ADriverThatCannotSayItsModeGetsTheManagersModeBack) {
    manager().Settings().m_firewallStatus = kModeFilter;
    m_driver.modeReadFails = true;
    // The driver is really in mode 1 but cannot say so, so the manager's own setting has to win.
    m_driver.mode = 1;
    manager().PushRules();
    EXPECT_EQ(m_driver.mode, kModeFilter);
}

TEST_F(Manager, SitesKeepTheDriversOwnEntriesAndComeInZoneOrder) {
    // Type 4 is not one of the manager's own site types, so this entry must survive the push,
    // while the type 1 entry below must not.
    AppendDriverSiteEntry(m_driver.sites, {0x0A000001, 0xFFFFFFFF, 4}); // a scan source the driver noted
    AppendDriverSiteEntry(m_driver.sites, {0x0B000001, 0xFFFFFFFF, 1}); // ours, to be replaced
    ZoneSiteLists& lists = manager().Zones().CurrentSites();
    // Filled in zone order on purpose of the test below: the table has to come out as Restricted,
    // Trusted, Internet, Intranet, then the driver's own entry.
    lists[kZoneInternet - 1].AddAddress({0x01000000, 0xFF000000});
    lists[kZoneIntranet - 1].AddAddress({0x02000000, 0xFF000000});
    lists[kZoneTrusted - 1].AddAddress({0x03000000, 0xFF000000});
    lists[kZoneRestricted - 1].AddAddress({0x04000000, 0xFF000000});
    manager().PushSites();
    // The table is sent at least twice, empty and then filled. The driver's own entries must be
    // read before the clearing, which wipes them.
    ASSERT_GE(m_driver.siteTables.size(), 2u);
    EXPECT_TRUE(m_driver.siteTables.front().empty()) << "the table is cleared first";
    const auto sites = DecodeDriverSiteTable(m_driver.sites);
    ASSERT_EQ(sites.size(), 5u);
    EXPECT_EQ(sites[0].type, kSiteTypeRestricted);
    EXPECT_EQ(sites[1].type, kSiteTypeTrusted);
    EXPECT_EQ(sites[2].type, kSiteTypeInternet);
    EXPECT_EQ(sites[3].type, kSiteTypeIntranet);
    EXPECT_EQ(sites[4], (DriverSiteEntry{0x0A000001, 0xFFFFFFFF, 4}));
}

TEST_F(Manager, NoSitesLeaveTheDriversTableEmpty) {
    AppendDriverSiteEntry(m_driver.sites, {0x0B000001, 0xFFFFFFFF, 1});
    manager().PushSites();
    EXPECT_TRUE(m_driver.sites.empty());
    // Just the clearing call is made; no second, empty table follows it.
    EXPECT_EQ(m_driver.siteTables.size(), 1u);
}

TEST_F(Manager, ParentListHoldsTheAllowedParentsThenTheSessionManager) {
    struct Case {
        const char* what;
        ParentDecisions decisions;
        std::vector<std::string> sent;
    };
    // Bit 0 decides: 1 and 0x81 are sent, 0 and 0x80 are not. The session manager closes the list
    // even when no parent is allowed.
    const Case cases[] = {
        {"only denied parents", {{"c:\\a.exe", 0}, {"c:\\b.exe", 0x80}}, {kSessionManagerParent}},
        {"remembered and this-run allowances, in map order",
         {{"c:\\z.exe", 1}, {"c:\\a.exe", 0x81}, {"c:\\m.exe", 0}},
         {"c:\\a.exe", "c:\\z.exe", kSessionManagerParent}},
    };
    for (const auto& c : cases) {
        manager().Parents() = c.decisions;
        manager().PushParents();
        EXPECT_EQ(m_driver.parents, c.sent) << c.what;
    }
}

TEST_F(Manager, ParentListGrowsPastFiftyEntries) {
    // The names run from p100 to p159, all with three digits, so the map's text order is also the
    // numeric order.
    for (int i = 0; i < 60; ++i)
        manager().Parents()["c:\\p" + std::to_string(100 + i) + ".exe"] = kParentAllowed;
    manager().PushParents();
    // 60 allowed parents and the session manager.
    ASSERT_EQ(m_driver.parents.size(), 61u);
    EXPECT_EQ(m_driver.parents.front(), "c:\\p100.exe");
    EXPECT_EQ(m_driver.parents[59], "c:\\p159.exe");
    EXPECT_EQ(m_driver.parents.back(), kSessionManagerParent);
}

TEST_F(Manager, FilterModeIsStoredSentAndAnnounced) {
    auto off = NamedEvent::create(kFilteringOffEventName);
    auto on = NamedEvent::create(kFilteringOnEventName);
    ASSERT_TRUE(off && on);
    struct Case {
        uint32_t mode;
        bool announce;
        bool offSet, onSet;
        uint32_t reported;
    };
    // Mode 0 sets the off event and modes 1 to 3 the on event, but with announce false neither is
    // set. Mode 3 is stored and sent as 3 yet reported as 2.
    const Case cases[] = {{0, true, true, false, 0},   {1, true, false, true, 1},
                          {2, true, false, true, 2},   {3, true, false, true, 2},
                          {2, false, false, false, 2}, {0, false, false, false, 0}};
    for (const auto& c : cases) {
        EXPECT_TRUE(manager().SetFilterMode(c.mode, c.announce));
        EXPECT_EQ(m_driver.mode, c.mode);
        // Consuming also resets the event. Otherwise the off signal of the first case would still
        // show in the second.
        EXPECT_EQ(off->consume(), c.offSet) << c.mode;
        EXPECT_EQ(on->consume(), c.onSet) << c.mode;
        EXPECT_EQ(manager().GetFilterMode(), c.reported);
        EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, kGeneralSettingsKey, "Firewall Status"), c.mode);
    }
    // 4 is out of range and must be refused before anything is touched, so the driver and the
    // store both keep the 0 of the last case.
    EXPECT_FALSE(manager().SetFilterMode(4, true));
    EXPECT_EQ(m_driver.mode, 0u);
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, kGeneralSettingsKey, "Firewall Status"), 0u);
}

TEST_F(Manager, SwitchesAreStoredAndSent) {
    manager().SetBlockMail(1);
    manager().SetBlockAllExcept(1);
    EXPECT_EQ(m_driver.blockMail, 1u);
    EXPECT_EQ(m_driver.blockAllExcept, 1u);
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, kGeneralSettingsKey, "BlockMail"), 1u);
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, kGeneralSettingsKey, "BlockAllExcept"), 1u);
    // Switching off has to reach the driver as well, as an explicit 0.
    manager().SetBlockMail(0);
    EXPECT_EQ(m_driver.blockMail, 0u);
}

TEST_F(Manager, ProfileSwitchPushesThatProfilesSitesAndIsStored) {
    // Put into a profile that is not yet the current one, so the entry can reach the driver only
    // through the switch below.
    manager().Zones().Sites(kProfileRoad, kZoneTrusted).AddAddress({0x05060708, 0xFFFFFFFF});
    // An unknown profile number is refused.
    EXPECT_FALSE(manager().SetProfile(3));
    EXPECT_TRUE(manager().SetProfile(kProfileRoad));
    EXPECT_EQ(DecodeDriverSiteTable(m_driver.sites),
              (std::vector<DriverSiteEntry>{{0x05060708, 0xFFFFFFFF, kSiteTypeTrusted}}));
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, kFirewallKey, "Profile"), 2u);
}

TEST_F(Manager, RememberedAnswerIsStoredAtOnceWithTheApplicationsIdentity) {
    const std::string exe = putFile("Tools/dig.exe", "12345");
    // The arguments after the packet are a deny, to be remembered, the key for the identity, and
    // leave to merge with a rule that is already there.
    const LearnedRule learned =
        manager().AddLearnedRule(udpOut(exe, 1500, 53, kKnownDestinationPort), false, true, kAppsInfo, true);
    ASSERT_TRUE(learned.app && learned.rule);
    EXPECT_TRUE(learned.isNewRule);
    EXPECT_EQ(learned.rule->m_name, "Deny UDP (17) from local (1024-65535) to remote (53)");

    const CHVApps apps = stored(); // no SaveAll: the answer reached the store by itself
    const CHVApp* app = apps.FindApp(exe);
    ASSERT_TRUE(app);
    ASSERT_EQ(app->RuleCount(), 1);
    // Compared before the second answer, which replaces this rule; learned.rule should not be used
    // after that.
    EXPECT_EQ(app->m_rules[0]->m_name, learned.rule->m_name);
    RegValue identity;
    EXPECT_EQ(reg().queryValue(RegRoot::CurrentUser, kAppsInfo, exe, identity), RegStatus::Ok);

    // An allow answer replaces the remembered deny, in the store too.
    manager().AddLearnedRule(udpOut(exe, 1500, 53, kKnownDestinationPort), true, true, kAppsInfo, true);
    const CHVApps after = stored();
    ASSERT_EQ(after.FindApp(exe)->RuleCount(), 1);
    EXPECT_TRUE(after.FindApp(exe)->m_rules[0]->IsAllow());
}

TEST_F(Manager, AnswerForThisRunOnlyIsNotStoredButTheNewApplicationsIdentityIs) {
    const std::string exe = putFile("Tools/ping.exe");
    manager().AddLearnedRule(udpOut(exe, 40000, 40001, 0), true, false, kAppsInfo, true);
    RegValue value;
    // The application has no remembered rule, so it gets no value here, though its identity is
    // recorded under the other key.
    EXPECT_EQ(reg().queryValue(RegRoot::CurrentUser, kApplications, exe, value), RegStatus::NotFound);
    EXPECT_EQ(reg().queryValue(RegRoot::CurrentUser, kAppsInfo, exe, value), RegStatus::Ok);
    // Without an application path there is nothing to attach a rule to, and the returned app is
    // null.
    EXPECT_FALSE(manager().AddLearnedRule(udpOut("", 1, 2, 0), true, true, kAppsInfo, true).app);
}

TEST_F(Manager, AllOrNothingIsStoredAtOnce) {
    const std::string exe = putFile("Tools/a.exe");
    // Remembered, deny, and clearing the application's own rules first; the two rules are the TCP
    // and UDP pair.
    CHVApp* app = manager().SetAppAllOrNothing(exe, true, false, true);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->RuleCount(), 2);
    ASSERT_TRUE(stored().FindApp(exe));
    // Each stored() is a temporary, so a pointer from FindApp is good just until the end of its
    // statement and the store is loaded anew for each check.
    EXPECT_EQ(stored().FindApp(exe)->RuleCount(), 2);
    // Cleared for this run only: the stored rules go too, so that a restart does not bring them back.
    manager().SetAppAllOrNothing(exe, false, true, true);
    EXPECT_FALSE(stored().FindApp(exe));
}

TEST_F(Manager, EditedRuleSetAndParentDecisionsAreStoredAtOnce) {
    const std::string exe = putFile("Tools/b.exe");
    CHVApp* app = manager().Apps().AddNewApp(exe);
    CHVAppResource rule;
    rule.m_protocol = 6;
    rule.m_flags = RF_ALLOW | RF_OUTBOUND | RF_LEVEL_LOW;
    app->AddRuleCopy(rule);
    // Rules added straight to the application reach the store through this call, not through
    // AddRuleCopy.
    EXPECT_TRUE(manager().StoreApp(*app));
    EXPECT_EQ(stored().FindApp(exe)->RuleCount(), 1);

    manager().SetParentDecision("C:\\Tools\\Shell.exe", kParentAllowed);
    // The value is named by the lower-case path, whatever spelling the caller used.
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, kAppsParent, "c:\\tools\\shell.exe"), 1u);
    EXPECT_EQ(m_driver.parents.front(), "c:\\tools\\shell.exe");
    manager().SetParentDecision("C:\\Tools\\Shell.exe", kParentAllowed | kParentThisRunOnly);
    // A decision for this run only removes the remembered one, which would otherwise come back at
    // the next start.
    EXPECT_FALSE(readDword(reg(), RegRoot::CurrentUser, kAppsParent, "c:\\tools\\shell.exe"));
}

// An empty application key is the default value, where the system services' rules are stored, and an
// empty parent would reach the driver's parent list: both are refused, with a trace line each.
TEST_F(Manager, EmptyApplicationKeysAndParentPathsAreRefused) {
    m_driver.mode = 0;
    manager().LoadAll();
    RegValue before;
    // Kept byte for byte, to show that the refused calls do not write over the system services'
    // rules.
    ASSERT_EQ(reg().queryValue(RegRoot::CurrentUser, kApplications, "", before), RegStatus::Ok);
    const auto parentsSent = m_driver.parents;

    // Capturing starts after LoadAll, so the trace holds what the refused calls print.
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager().SetAppAllOrNothing("", true, false, true), nullptr);
    CHVApp unnamed("");
    CHVAppResource rule;
    rule.m_protocol = 6;
    rule.m_flags = RF_ALLOW | RF_OUTBOUND | RF_LEVEL_LOW;
    unnamed.AddRuleCopy(rule);
    EXPECT_FALSE(manager().StoreApp(unnamed));
    manager().SetParentDecision("", kParentAllowed);
    const std::string traced = testing::internal::GetCapturedStderr();

    RegValue after;
    ASSERT_EQ(reg().queryValue(RegRoot::CurrentUser, kApplications, "", after), RegStatus::Ok);
    EXPECT_EQ(after.data, before.data);
    EXPECT_EQ(manager().Apps().FindApp(""), nullptr);
    // The leading space is part of the key.
    ASSERT_TRUE(stored().FindApp(" System services"));
    EXPECT_EQ(stored().FindApp(" System services")->RuleCount(),
              manager().Apps().FindApp(" System services")->RuleCount());
    EXPECT_FALSE(manager().Parents().contains(""));
    // The refused decision must not reach the driver either, so the list from the load is still
    // there.
    EXPECT_EQ(m_driver.parents, parentsSent);
    EXPECT_NE(traced.find("SetAppAllOrNothing: refused an empty application key"), std::string::npos);
    EXPECT_NE(traced.find("StoreApp: refused an empty application key"), std::string::npos);
    EXPECT_NE(traced.find("SetParentDecision: refused an empty parent path"), std::string::npos);
}

TEST_F(Manager, RememberedAnswerOutlivesTheProcessWithoutASave) {
    const std::string dir = m_xdg.root().file("store");
    const std::string exe = putFile("Tools/c.exe");
    {
        // Declared before the manager, so the manager is destroyed first and the store closes
        // after it.
        auto store = openSqliteRegistry(dir);
        ASSERT_TRUE(store);
        CHVManager first(*store, m_driver, m_host);
        first.AddLearnedRule(udpOut(exe, 1500, 53, kKnownDestinationPort), true, true, kAppsInfo, true);
        // No SaveAll and no Shutdown: the manager and its store are simply dropped.
    }
    // Opened again once the first store has closed, so what it finds was read from the folder and
    // not from memory.
    auto store = openSqliteRegistry(dir);
    CHVApps apps;
    ASSERT_TRUE(LoadRuleBase(*store, apps));
    ASSERT_TRUE(apps.FindApp(exe));
    EXPECT_EQ(apps.FindApp(exe)->RuleCount(), 1);
}

struct AlertCase {
    const char* what;
    uint8_t kind;
    int initiating;
    const char* app;
    uint8_t protocol;
    const char* parent;
    bool needed;
};

// An alert is wanted for the start of a TCP or UDP connection by a named application, or for a
// parent that has no decision yet. A decided or missing parent needs no question, and neither does
// traffic that was already blocked.
TEST_F(Manager, AppAlertNeeded) {
    manager().Parents() = {{"c:\\denied.exe", 0}, {"c:\\allowed.exe", kParentAllowed}};
    m_driver.processPaths[77] = "C:\\Allowed.exe";
    // Rows such as the one without an application change a single field of the unknown traffic
    // row, so a failure points to one condition.
    const AlertCase cases[] = {
        {"a blocked packet", 3, 1, "C:\\a.exe", 6, "", false},
        {"the Restricted zone", 10, 1, "C:\\a.exe", 6, "", false},
        {"blocked mail", 12, 1, "C:\\a.exe", 6, "", false},
        {"not the start of a connection", 1, 0, "C:\\a.exe", 6, "", false},
        {"a scan", 7, 1, "NULL scan detected", 6, "", false},
        {"no application", 1, 1, "", 6, "", false},
        {"the System process", 1, 1, "SYSTEM", 17, "", false},
        {"ICMP", 1, 1, "C:\\a.exe", 1, "", false},
        {"unknown traffic", 1, 1, "C:\\a.exe", 6, "", true},
        {"unknown UDP", 1, 1, "C:\\a.exe", 17, "", true},
        {"parent kind without a parent", 11, 1, "C:\\a.exe", 6, "", false},
        {"a denied parent", 11, 1, "C:\\a.exe", 6, "c:\\denied.exe", false},
        {"an undecided parent", 17, 1, "C:\\a.exe", 6, "c:\\other.exe", true},
    };
    for (const auto& c : cases) {
        CHVPacket packet;
        packet.m_kind = c.kind;
        packet.m_initiating = c.initiating;
        packet.m_appPath = c.app;
        packet.m_protocol = c.protocol;
        packet.m_parentPath = c.parent;
        // Reset for each case, because the call also reports its answer through this flag.
        uint32_t flag = 0;
        EXPECT_EQ(manager().AppAlertNeeded(packet, flag), c.needed) << c.what;
        EXPECT_EQ(flag, c.needed ? 1u : 0u) << c.what;
    }
}

TEST_F(Manager, AllowedParentTheDriverBlockedIsSentAgainOrReplacedByTheRealParent) {
    manager().Parents() = {{"c:\\allowed.exe", kParentAllowed}};
    // Spelled with a capital, unlike the key in the decisions, so the comparison has to ignore
    // case.
    m_driver.processPaths[77] = "C:\\Allowed.exe";
    m_driver.processPaths[78] = "C:\\Impostor.exe";
    CHVPacket packet;
    packet.m_kind = 11;
    packet.m_initiating = 1;
    packet.m_appPath = "C:\\a.exe";
    packet.m_protocol = 6;
    packet.m_parentPath = "c:\\allowed.exe";
    packet.m_parentPid = 77;
    uint32_t flag = 0;
    // Process 77 really is the allowed parent, so no question is asked. The driver evidently lacks
    // the entry, and the parent list is sent once more.
    EXPECT_FALSE(manager().AppAlertNeeded(packet, flag));
    EXPECT_EQ(m_driver.count(ioctl::SetParents), 1u);
    EXPECT_EQ(m_driver.parents.front(), "c:\\allowed.exe");

    packet.m_parentPid = 78;
    // Process 78 is another program than the packet claims. The packet is corrected in place, and
    // since that program has no decision the user must be asked.
    EXPECT_TRUE(manager().AppAlertNeeded(packet, flag));
    EXPECT_EQ(packet.m_parentPath, "C:\\Impostor.exe"); // as the driver names it
    // Still the one push from before: a wrong claim does not send the list again.
    EXPECT_EQ(m_driver.count(ioctl::SetParents), 1u);
}

} // namespace
} // namespace hv
