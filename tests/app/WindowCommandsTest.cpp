// The main window's commands without the window: the reset of every setting in its order, the filter
// modes, the sliders and site lists, the applications and process lists with their menu commands,
// and the quick reports with "ProcPeriod" raised while they open.

#include "app/WindowCommands.h"

#include "anomaly/MailMonitor.h"
#include "app/WindowModels.h"
#include "inspection/Permissions.h"
#include "inspection/Quarantine.h"
#include "platform/AsciiCase.h"
#include "platform/DriveMap.h"
#include "platform/Files.h"
#include "platform/RegistryValues.h"
#include "rules/FileIdentity.h"
#include "rules/Manager.h"
#include "rules/RuleBaseStore.h"
#include "rules/RuleKeys.h"
#include "settings/GeneralSettings.h"
#include "support/TestMachine.h"
#include "tests/rules/ManagerFakes.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace hv {
namespace {

// The permission table stores each program under this key as a value named by its lower-case path,
// which is why the process list test looks for toLowerAscii names among the value names here.
constexpr char kProcessMonitorKey[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\ProcessMonitor";

// The fixture runs the real manager, permission table, quarantine and mail monitor over a fake
// driver and a fake host. Most checks therefore compare up to three copies of one setting: the
// object in memory, the registry read back by a freshly loaded object, and what the fake driver
// last received. A command that updates just one of them fails.
class WindowCommandsTest : public test::TestMachine {
protected:
    WindowCommandsTest() {
        m_browser = putFile("Windows/system32/browser.exe");
        // These defaults are what the reset and restore tests expect to get back: one rule named
        // "Web" for the browser, and a permission string whose '-' characters mean ask. Character
        // 18, counted from zero, is '-', so the browser's "All Operations" value starts as
        // kPermAsk. Changing either string changes the expected values in several tests.
        m_ini = writeIni("[SYSTEM]\nDNS=17 A O 1024-65535 53-53 LMH\nProcess Monitor 11111111111111111111\n"
                         "[browser.exe]\nWeb=6 A O 1024-65535 80-80 LMH\n"
                         "Process Monitor 1101010010--011-11-1\n");
        m_settings.load(reg());
        ManagerOptions options;
        options.defaultRulesPath = m_ini;
        // Short paths are left as they are, so the rule base keys stay equal to the paths returned
        // by putFile.
        options.shortPath = [](std::string_view p) { return std::string(p); };
        m_manager = std::make_unique<CHVManager>(reg(), m_driver, m_host, options);
        m_manager->LoadAll();
        // The permission table receives the addresses of lists owned by the manager, so the
        // manager has to exist first and has to outlive the table.
        PermissionSources sources;
        sources.apps = &m_manager->Apps();
        sources.parents = &m_manager->Parents();
        sources.iniPath = m_ini;
        sources.ownPath = "C:\\Program Files\\Halvane\\HV6.exe";
        m_permissions = std::make_unique<CPermissionTable>(reg(), m_driver, sources);
        // The block must be created before a test calls Block() or sets a permission. The check is
        // EXPECT because the ASSERT macros return from the function, which a constructor does not
        // permit.
        EXPECT_NE(m_permissions->CreatePermissionBlock(), nullptr);
        m_quarantine = std::make_unique<CQuarantine>(reg(), m_settings);
        m_quarantine->ReloadQuarantine();
        m_mail = std::make_unique<CMailMonitor>(m_manager->Settings(), m_files.path());
        // This comes last because parts() dereferences the manager and passes on the raw pointers
        // of the other objects as they are at that moment.
        m_commands = std::make_unique<WindowCommands>(parts());
    }

    // Builds a fresh set of parts over the same shared objects on each call. A test can change one
    // member, such as a null permission table or another report folder, and give the result to a
    // second WindowCommands while its checks still look at the fixture's own objects.
    WindowParts parts() {
        WindowParts parts{.reg = reg(),
                          .manager = *m_manager,
                          .host = m_host,
                          .settings = m_settings,
                          .permissions = m_permissions.get(),
                          .quarantine = m_quarantine.get(),
                          .mail = m_mail.get()};
        // The two callbacks are counted apart: single-entry commands are expected to call the
        // rebuild, and ResetToDefaults the reset.
        parts.rebuildPerfChecks = [this] { ++m_perfRebuilds; };
        parts.resetPerfChecks = [this] { ++m_perfResets; };
        parts.reportFolder = m_files.path();
        return parts;
    }

    // Replaces an application's rules by one own rule named `name` and sets its mode, stored.
    void editRules(const std::string& key, const std::string& name, int32_t mode) {
        // Finds or creates the application, then leaves it with exactly one rule, so a test can
        // tell by the name of rule 0 whether the edit or the default is in force. The result goes
        // to the store; a test that compares driver tables calls PushAll itself.
        CHVApp* app = m_manager->Apps().FindApp(key);
        if (!app)
            app = m_manager->Apps().AddNewApp(key);
        app->ClearRules();
        CHVAppResource rule;
        rule.m_name = name;
        rule.m_protocol = 17;
        app->AddRuleCopy(rule);
        app->m_mode = mode;
        // A failed ASSERT here returns from this helper and not from the calling test, which goes
        // on and reports its own failures.
        ASSERT_TRUE(m_manager->StoreApp(*app));
    }

    // Loads a new rule base from the registry, independent of the manager's list in memory. It is
    // returned by value, so a pointer found in the temporary is good only until the end of that
    // expression.
    CHVApps storedApps() {
        CHVApps apps;
        LoadRuleBase(reg(), apps);
        return apps;
    }

    // Reads the "All Operations" value of one program. 0x77 stands for "no entry", so a missing
    // program shows as a failed comparison and the empty index is not dereferenced.
    uint8_t allOperations(const std::string& path) {
        const auto index = m_permissions->FindPermissionEntry(path);
        return index ? m_permissions->Block()->monitorValues(*index)[kCategoryAllOperations] : 0x77;
    }

    std::string m_browser, m_ini;
    // The order of these members matters: they are destroyed from the bottom up, so the commands
    // go before the objects they refer to, the permission table before the manager whose lists it
    // points into, and the fake driver and host after both.
    test::FakeDriver m_driver;
    test::FakeHost m_host;
    AppSettings m_settings;
    std::unique_ptr<CHVManager> m_manager;
    std::unique_ptr<CPermissionTable> m_permissions;
    std::unique_ptr<CQuarantine> m_quarantine;
    std::unique_ptr<CMailMonitor> m_mail;
    std::unique_ptr<WindowCommands> m_commands;
    int m_perfRebuilds = 0;
    int m_perfResets = 0;
};

TEST_F(WindowCommandsTest, ResetPutsEverySettingBackInTheOrderOfItsSteps) {
    const std::string tool = putFile("Tools/tool.exe");
    // Each setting is first moved away from its default, because a step that the reset skipped
    // would otherwise go unnoticed. The tool has no section in the defaults file, so its rules and
    // permissions must vanish, while the browser's must return.
    m_permissions->SetPIMode(2);
    m_permissions->SetPermission(m_browser, kCategoryAllOperations, kPermDenied);
    m_permissions->SetPermission(tool, kCategoryAllOperations, kPermDenied);
    m_manager->Zones().SetLevels({kLevelLow, kLevelHigh, kLevelLow, kLevelLow});
    m_manager->Zones().CurrentSites()[kZoneRestricted - 1].AddAddress({0x0A000001, kHostMask});
    m_manager->SetBlockMail(1);
    editRules(m_browser, "Edited", ModeDeny);
    editRules(tool, "Mine", ModeFilter);

    // The performance checks are rebuilt after the rules and permissions are back and before the push.
    size_t rulePushesBefore = m_driver.count(ioctl::SetRuleTable);
    bool rebuiltAfterDefaults = false;
    // The reset callback is replaced by one that inspects the state at the moment it is called. It
    // has to keep counting in m_perfResets itself, since it takes the place of the fixture's
    // callback.
    WindowParts watched = parts();
    watched.resetPerfChecks = [&] {
        ++m_perfResets;
        // At this point the tool is gone, the browser asks again, no rule table has been pushed,
        // and the process inspection mode is 0. That mode is 1 once the reset has returned, so it
        // is switched on after the performance checks are done.
        rebuiltAfterDefaults =
            m_manager->Apps().FindApp(tool) == nullptr && allOperations(m_browser) == kPermAsk &&
            m_permissions->Block()->piMode() == 0 && m_driver.count(ioctl::SetRuleTable) == rulePushesBefore;
    };
    // A second command object over the same manager is needed, because m_commands was built with
    // the plain counting callback.
    WindowCommands commands(std::move(watched));

    commands.ResetToDefaults();

    EXPECT_TRUE(rebuiltAfterDefaults);
    EXPECT_EQ(m_perfResets, 1);
    // The whole reset costs one push of the rule table, although rules and zones both change. A
    // push added to one of its steps would break this count.
    EXPECT_EQ(m_driver.count(ioctl::SetRuleTable), rulePushesBefore + 1);
    EXPECT_EQ(m_permissions->Block()->piMode(), 1u);
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, kGeneralSettingsKey, "PI Mode"),
              std::optional<uint32_t>(1));
    EXPECT_EQ(m_manager->Zones().GetLevels(), kDefaultLevels);
    EXPECT_TRUE(m_manager->Zones().CurrentSites()[kZoneRestricted - 1].Addresses().empty());
    // Loading the zones again shows that the default levels reached the registry and not just the
    // manager's memory.
    ZoneSettings stored;
    stored.LoadZones(reg());
    EXPECT_EQ(stored.Levels(m_manager->Zones().CurrentProfile()), kDefaultLevels);
    EXPECT_EQ(m_manager->Settings().m_blockMail, 0u);
    EXPECT_EQ(m_driver.blockMail, 0u);
    // Rule 0 was "Edited" before the reset; "Web" can only have come from the defaults file.
    EXPECT_EQ(storedApps().FindApp(m_browser)->m_rules[0]->m_name, "Web");
    EXPECT_EQ(m_manager->Apps().FindApp(m_browser)->m_mode, ModeFilter);
    EXPECT_EQ(storedApps().FindApp(tool), nullptr);
    EXPECT_FALSE(m_permissions->FindPermissionEntry(tool));
}

// Without a permission table the reset must pass over the permission steps and not stop there:
// mail blocking is lifted, the default rules are stored and the performance callback still runs
// once.
TEST_F(WindowCommandsTest, ResetWithoutAPermissionBlockStillResetsTheRest) {
    WindowParts bare = parts();
    bare.permissions = nullptr;
    WindowCommands commands(std::move(bare));
    m_manager->SetBlockMail(1);
    editRules(m_browser, "Edited", ModeDeny);

    commands.ResetToDefaults();

    EXPECT_EQ(m_driver.blockMail, 0u);
    EXPECT_EQ(storedApps().FindApp(m_browser)->m_rules[0]->m_name, "Web");
    EXPECT_EQ(m_perfResets, 1);
}

TEST_F(WindowCommandsTest, FilterModesFromThePageAndHowTheyShow) {
    struct Case {
        FilterChoice choice;
        bool training;
        uint32_t mode;
        const char* element;
        int trayIcon;
    };
    const Case cases[] = {
        {FilterChoice::Pass, false, kModeAllowAll, "pass", 1},
        {FilterChoice::Deny, false, kModeBlockAll, "deny", 3},
        {FilterChoice::Filter, false, kModeFilter, "filt", 2},
        {FilterChoice::Filter, true, kModeTraining, "filt", 2},
        {FilterChoice::Deny, true, kModeBlockAll, "deny", 3},
    };
    for (const Case& c : cases) {
        m_settings.m_quarantineMode = 1;
        m_settings.m_quarantineTraining = 3;
        // A start of now puts the training period under way, while a start of zero leaves it not
        // running. Only the Filter choice is affected: with training it gives kModeTraining, but
        // Deny with training still gives kModeBlockAll.
        m_settings.m_quarantineTrainingFrom = c.training ? m_settings.now() : 0;
        EXPECT_EQ(m_commands->SetFilterMode(c.choice), c.mode);
        EXPECT_EQ(m_driver.mode, c.mode);
        EXPECT_EQ(m_manager->Settings().m_firewallStatus, c.mode);
        // Training has no look of its own: it shows the same "filt" element and icon 2 as plain
        // filtering, so the driver's mode cannot be worked out from the page or the tray.
        EXPECT_EQ(m_commands->FilterModeElement(), c.element);
        EXPECT_EQ(m_commands->TrayIcon(), c.trayIcon);
    }
}

TEST_F(WindowCommandsTest, SlidersSetTheLevelsOfTheCurrentProfile) {
    EXPECT_EQ(WindowCommands::LevelOfSliderPosition(0), kLevelHigh);
    EXPECT_EQ(WindowCommands::LevelOfSliderPosition(1), kLevelLow);
    EXPECT_EQ(WindowCommands::LevelOfSliderPosition(2), kLevelCustom);
    // Converting a position to a level and back must return the same position, otherwise a slider
    // would jump after being redrawn.
    for (int position = 0; position < 3; ++position)
        EXPECT_EQ(WindowCommands::SliderPositionOfLevel(WindowCommands::LevelOfSliderPosition(position)),
                  position);
    // The slider has no place for the medium level and shows it at position 2, like custom. The
    // way back is therefore lossy: position 2 yields kLevelCustom and not kLevelMedium.
    EXPECT_EQ(WindowCommands::SliderPositionOfLevel(kLevelMedium), 2);

    m_manager->Zones().SetLevels({kLevelHigh, kLevelLow, kLevelMedium, kLevelHigh});
    const size_t pushesBefore = m_driver.count(ioctl::SetRuleTable);
    // The arguments are slider positions, first Internet and then intranet: 2 becomes custom and 0
    // becomes high. The other two zones keep medium and high, and both changes go out in a single
    // push.
    m_commands->SetSecurityLevels(2, 0);
    const ZoneLevels expected{kLevelCustom, kLevelHigh, kLevelMedium, kLevelHigh};
    EXPECT_EQ(m_manager->Zones().GetLevels(), expected);
    ZoneSettings stored;
    stored.LoadZones(reg());
    EXPECT_EQ(stored.Levels(m_manager->Zones().CurrentProfile())[0], kLevelCustom);
    EXPECT_EQ(m_driver.count(ioctl::SetRuleTable), pushesBefore + 1);

    for (int position = 0; position < 3; ++position) {
        m_commands->SetProcessInspectionPosition(position);
        // Positions run against the mode numbers: position 0 gives mode 2, position 1 gives mode 1
        // and position 2 gives mode 0.
        EXPECT_EQ(m_permissions->Block()->piMode(), uint32_t(2 - position));
        EXPECT_EQ(m_commands->ProcessInspectionPosition(), position);
    }
}

TEST_F(WindowCommandsTest, ProfilesMailButtonAndZoneLevelsFromThePage) {
    EXPECT_TRUE(m_commands->SetProfileElement("Road"));
    EXPECT_EQ(m_manager->Zones().CurrentProfile(), kProfileRoad);
    EXPECT_EQ(m_commands->ProfileElement(), "Road");
    // The choice of profile is stored at once, as the number 2 for "Road".
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, kFirewallKey, "Profile"), std::optional<uint32_t>(2));
    EXPECT_TRUE(m_commands->SetProfileElement("Network"));
    EXPECT_EQ(m_commands->ProfileElement(), "Network");
    // "Office" is refused because the page's element for kProfileOffice is called "Network". The
    // refused call leaves the profile chosen just before in place.
    EXPECT_FALSE(m_commands->SetProfileElement("Office"));
    EXPECT_EQ(m_manager->Zones().CurrentProfile(), kProfileOffice);

    m_commands->SetBlockMail(true);
    EXPECT_EQ(m_driver.blockMail, 1u);
    m_commands->SetBlockMail(false);
    EXPECT_EQ(m_manager->Settings().m_blockMail, 0u);

    // Three calls follow but just two pushes are expected. The trusted zone's level cannot be set
    // this way, so its call changes nothing and costs no push. In the level array Internet is the
    // first slot and intranet the second.
    m_manager->Zones().SetLevels({kLevelLow, kLevelHigh, kLevelLow, kLevelHigh});
    const size_t pushesBefore = m_driver.count(ioctl::SetRuleTable);
    m_commands->SetZoneLevel(kZoneInternet, kLevelHigh);   // "ISDefault"
    m_commands->SetZoneLevel(kZoneIntranet, kLevelCustom); // "NSCustom" after OK
    m_commands->SetZoneLevel(kZoneTrusted, kLevelHigh);    // no element sets it
    const ZoneLevels expected{kLevelHigh, kLevelCustom, kLevelLow, kLevelHigh};
    EXPECT_EQ(m_manager->Zones().GetLevels(), expected);
    ZoneSettings stored;
    stored.LoadZones(reg());
    EXPECT_EQ(stored.Levels(kProfileOffice)[1], kLevelCustom);
    EXPECT_EQ(m_driver.count(ioctl::SetRuleTable), pushesBefore + 2);

    // The text numbers do not rise by one per position: the Internet slider goes from 102 at
    // position 0 to 105 at position 2, so adding the position to a base number would pick the
    // wrong text.
    EXPECT_EQ(WindowCommands::SliderTextId(kZoneInternet, 0), 102u);
    EXPECT_EQ(WindowCommands::SliderTextId(kZoneInternet, 2), 105u);
    EXPECT_EQ(WindowCommands::SliderTextId(kZoneIntranet, 1), 108u);
    EXPECT_EQ(WindowCommands::SliderTextId(kZoneIntranet, 2), 109u);
}

TEST_F(WindowCommandsTest, SiteListsTakeAddressesAndHostNamesAndStoreThem) {
    m_host.names["intranet.example"] = {0x0A000009};
    // The driver's site table is a run of bytes with entries of fixed size, so dividing by that
    // size counts the entries. The count before is kept because the checks look only at the
    // difference.
    const size_t entriesBefore = m_driver.sites.size() / kSiteEntrySize;
    // Blanks around the address are dropped, and an empty mask, as in the next call, stands for a
    // single host and is listed as 255.255.255.255.
    EXPECT_TRUE(m_commands->AddSite(kZoneTrusted, " 192.168.1.0 ", "255.255.255.0"));
    EXPECT_TRUE(m_commands->AddSite(kZoneTrusted, "10.0.0.1", ""));
    EXPECT_TRUE(m_commands->AddSite(kZoneTrusted, "intranet.example", ""));
    EXPECT_FALSE(m_commands->AddSite(kZoneTrusted, "10.0.0.1", "")) << "already in the list";
    // The text is neither a valid address, since 300 does not fit an octet, nor is it taken as a
    // host name to be resolved later.
    EXPECT_FALSE(m_commands->AddSite(kZoneTrusted, "10.0.0.300", ""));
    EXPECT_FALSE(m_commands->AddSite(kZoneTrusted, "   ", ""));

    const std::vector<SiteRow> rows = m_commands->SiteRows(kZoneTrusted);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].site, "192.168.1.0");
    EXPECT_EQ(rows[0].mask, "255.255.255.0");
    EXPECT_EQ(rows[1].mask, "255.255.255.255");
    EXPECT_EQ(rows[2].site, "intranet.example");
    // A host name has no mask, so the cell stays empty. That separates it from an address added
    // without a mask.
    EXPECT_EQ(rows[2].mask, "");
    EXPECT_TRUE(m_commands->SiteRows(kZoneRestricted).empty());
    // The name resolved (synchronously here) and reached the driver with the two addresses.
    EXPECT_EQ(m_driver.sites.size() / kSiteEntrySize, entriesBefore + 3);

    ZoneSettings stored;
    stored.LoadZones(reg());
    EXPECT_EQ(stored.Sites(stored.CurrentProfile(), kZoneTrusted).HostNames().size(), 1u);

    // A row is found by its text and not by its position. The rows were read before any removal,
    // yet rows[0] can still be removed after rows[2] is gone, and removing it a second time
    // returns false.
    EXPECT_TRUE(m_commands->RemoveSite(kZoneTrusted, rows[2]));
    EXPECT_TRUE(m_commands->RemoveSite(kZoneTrusted, rows[0]));
    EXPECT_FALSE(m_commands->RemoveSite(kZoneTrusted, rows[0]));
    EXPECT_EQ(m_commands->SiteRows(kZoneTrusted).size(), 1u);
    // Three sites were added and two removed, so one more entry than at the start must remain in
    // the driver. Removing the host name also withdrew its resolved address.
    EXPECT_EQ(m_driver.sites.size() / kSiteEntrySize, entriesBefore + 1);
}

// Editing a row is one change: a refused text, a text already in the list as another row, or a
// row that is gone leaves the list, the store and the driver as they were.
TEST_F(WindowCommandsTest, EditingASiteReplacesItOrChangesNothing) {
    ASSERT_TRUE(m_commands->AddSite(kZoneRestricted, "10.0.0.1", ""));
    ASSERT_TRUE(m_commands->AddSite(kZoneRestricted, "10.0.0.2", ""));
    const SiteRow first = m_commands->SiteRows(kZoneRestricted)[0];
    struct Case {
        const char* name;
        SiteRow row;
        const char* site;
        const char* mask;
    };
    // The duplicate case spells out the full host mask because that is how the other row was
    // stored when its mask was left empty. In the last case the new address is valid, so the
    // missing row alone causes the refusal; a refused edit must not turn into an add.
    const Case refused[] = {
        {"not an address", first, "10.0.0.300", ""},
        {"empty", first, " ", ""},
        {"another row's address", first, "10.0.0.2", "255.255.255.255"},
        {"a row that is gone", {"10.9.9.9", "255.255.255.255"}, "10.0.0.7", ""},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // The driver's table is copied before each case and compared byte by byte after it, so
        // even a push that reordered the entries would be noticed.
        const std::vector<uint8_t> sites = m_driver.sites;
        EXPECT_FALSE(m_commands->EditSite(kZoneRestricted, c.row, c.site, c.mask));
        const std::vector<SiteRow> rows = m_commands->SiteRows(kZoneRestricted);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].site, "10.0.0.1");
        EXPECT_EQ(rows[1].site, "10.0.0.2");
        EXPECT_EQ(m_driver.sites, sites);
        ZoneSettings stored;
        stored.LoadZones(reg());
        EXPECT_EQ(stored.Sites(stored.CurrentProfile(), kZoneRestricted).Addresses().size(), 2u);
    }
    EXPECT_TRUE(m_commands->EditSite(kZoneRestricted, first, "10.0.0.3", "255.255.255.255"));
    const std::vector<SiteRow> rows = m_commands->SiteRows(kZoneRestricted);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].site, "10.0.0.2");
    EXPECT_EQ(rows[1].site, "10.0.0.3");
}

TEST_F(WindowCommandsTest, TheIntranetSitesDialogReplacesBothListsAndPushesThem) {
    SiteList intranet;
    SiteList internet;
    ASSERT_TRUE(intranet.AddAddress({0xC0A80100, 0xFFFFFF00}));
    ASSERT_TRUE(internet.AddAddress({0x08080808, kHostMask}));
    const size_t pushes = m_driver.siteTables.size();
    m_commands->SetZoneSites(intranet, internet);
    const ZoneSettings& zones = m_manager->Zones();
    EXPECT_EQ(zones.Sites(zones.CurrentProfile(), kZoneIntranet).Addresses().size(), 1u);
    EXPECT_EQ(zones.Sites(zones.CurrentProfile(), kZoneInternet).Addresses().size(), 1u);
    // Only a rise in the count is required, so the number of site tables sent for the two lists is
    // left open.
    EXPECT_GT(m_driver.siteTables.size(), pushes);
}

// The two ways to let an application do everything, the menu's "Set All rules to Allow Traffic" and
// the rule editor (a double-click on the row) left at Allow, leave the same store, driver tables and
// performance checks.
TEST_F(WindowCommandsTest, TheEditorsAllowAndTheMenusAllowLeaveTheSameState) {
    struct Outcome {
        // The value -1 remains when the application is not found in the store, so a lost entry is
        // not mistaken for a stored mode.
        int32_t storedMode = -1;
        size_t storedRules = 0;
        std::vector<uint8_t> rules;
        std::vector<uint8_t> apps;
        int perfRebuilds = 0;
    };
    // Both ways start from the same state, one "Web" rule in filter mode that has been stored and
    // pushed. Without this the second run would begin with what the first one left and could agree
    // with it by doing nothing.
    auto allow = [&](const std::function<bool()>& how) {
        editRules(m_browser, "Web", ModeFilter);
        m_manager->PushAll();
        const int rebuildsBefore = m_perfRebuilds;
        EXPECT_TRUE(how());
        Outcome o;
        // The loaded rule base needs a name here, because the pointer found in it is used over
        // several statements.
        CHVApps stored = storedApps();
        if (const CHVApp* app = stored.FindApp(m_browser)) {
            o.storedMode = app->m_mode;
            o.storedRules = size_t(app->RuleCount());
        }
        o.rules = m_driver.rules;
        o.apps = m_driver.apps;
        o.perfRebuilds = m_perfRebuilds - rebuildsBefore;
        return o;
    };
    const Outcome menu = allow([&] { return m_commands->SetApplicationMode(m_browser, ModeAllow); });
    const Outcome editor = allow([&] {
        // The editor changes a copy and hands it back, so the manager's own entry stays as it was
        // until EditApplicationRules takes the copy over.
        CHVApp copy = *m_manager->Apps().FindApp(m_browser);
        copy.m_mode = ModeAllow;
        return m_commands->EditApplicationRules(m_browser, copy);
    });
    // The menu's result is checked against fixed values and the editor's against the menu's, so
    // two equal but wrong outcomes cannot pass.
    EXPECT_EQ(menu.storedMode, ModeAllow);
    EXPECT_EQ(editor.storedMode, menu.storedMode);
    EXPECT_EQ(editor.storedRules, menu.storedRules);
    EXPECT_EQ(editor.rules, menu.rules);
    EXPECT_EQ(editor.apps, menu.apps);
    EXPECT_EQ(menu.perfRebuilds, 1);
    EXPECT_EQ(editor.perfRebuilds, menu.perfRebuilds);
    // An edit cannot create an application: a path that is not in the rule base is refused, even
    // with a complete object for it.
    EXPECT_FALSE(m_commands->EditApplicationRules("C:\\nowhere.exe", CHVApp("C:\\nowhere.exe")));
}

TEST_F(WindowCommandsTest, TheSessionsEndSavesTheSettingsAndPermissionsAtOnce) {
    // This assignment changes memory only; the value read from the registry further down got there
    // through SaveSessionState.
    m_settings.m_approveMail = 1;
    m_permissions->SetPermission(m_browser, kCategoryAllOperations, kPermDenied);
    m_commands->SaveSessionState();
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, kGeneralSettingsKey, "ApproveMail"),
              std::optional<uint32_t>(1));
    // The second table is built without sources, so it has no defaults file to fall back on, and a
    // denied value in it must come from the registry.
    CPermissionTable reloaded(reg(), m_driver, {});
    ASSERT_NE(reloaded.CreatePermissionBlock(), nullptr);
    const auto index = reloaded.FindPermissionEntry(m_browser);
    ASSERT_TRUE(index);
    EXPECT_EQ(reloaded.Block()->monitorValues(*index)[kCategoryAllOperations], kPermDenied);
}

// ---- The list models the main window draws ----

TEST(ListModelTest, ReadsTheCoreOnlyWhenAskedAndOnceAfterEachChange) {
    // The read count doubles as the list's content: the rows are {1} after the first read and {2}
    // after the second, so the rows themselves show which read they came from.
    int reads = 0;
    ListModel<int> model([&] {
        ++reads;
        return std::vector<int>{reads};
    });
    int told = 0;
    Subscription heard = model.Changed.Subscribe([&] { ++told; });
    // Two changes in a row give two notices but no read. Listeners are told each time, while the
    // cost of reading waits until somebody asks for the rows.
    model.Invalidate();
    model.Invalidate();
    EXPECT_EQ(told, 2);
    EXPECT_EQ(reads, 0) << "nobody asked for the rows yet";
    EXPECT_EQ(model.Rows(), std::vector<int>{1});
    EXPECT_EQ(*model.At(0), 1);
    // An index past the end gives a null pointer, and neither call to At reads the core again.
    EXPECT_EQ(model.At(1), nullptr);
    EXPECT_EQ(reads, 1);
    model.Invalidate();
    EXPECT_EQ(model.Rows(), std::vector<int>{2});
}

// Each list hears once per change, whoever made it: a command of the window, or the core itself (an
// alert's answer pushing the rules, the process inspection setting a permission).
TEST_F(WindowCommandsTest, TheListModelsFollowTheCoreWhoeverChangesIt) {
    WindowModels models(*m_commands, *m_manager, m_permissions.get());
    std::map<std::string, int> told;
    std::vector<Subscription> heard;
    const std::pair<const char*, Notifier<>*> lists[] = {{"applications", &models.applications.Changed},
                                                         {"processes", &models.processes.Changed},
                                                         {"trusted", &models.trustedSites.Changed},
                                                         {"blocked", &models.blockedSites.Changed},
                                                         {"ports", &models.ports.Changed}};
    for (const auto& [name, notifier] : lists)
        heard.push_back(notifier->Subscribe([&told, name = std::string(name)] { ++told[name]; }));
    // Paths are compared without regard to case. "(none)" tells a missing row from one with
    // another mode.
    auto mode = [&](ListModel<ApplicationRow>& model, const std::string& path) {
        for (const ApplicationRow& row : model.Rows())
            if (toLowerAscii(row.path) == toLowerAscii(path))
                return row.mode.text;
        return std::string("(none)");
    };
    ASSERT_EQ(mode(models.applications, m_browser), "Filter");

    struct Case {
        const char* name;
        std::function<void()> change;
        std::map<std::string, int> expected;
    };
    // The cases run in this order on one shared state, and the checks after the loop depend on it:
    // the reset undoes the earlier denials, and the two sites are added after it, so they survive.
    // The expected maps show that a rule push tells the applications list and both site lists
    // together, whichever of them changed, while a permission tells the process list alone.
    const Case cases[] = {
        {"the menu's Set All",
         [&] { m_commands->SetApplicationMode(m_browser, ModeDeny); },
         {{"applications", 1}, {"trusted", 1}, {"blocked", 1}}},
        {"a learned rule pushed by the core",
         [&] {
             // This call changes the rule in memory without telling the lists; the notice comes
             // with PushAll, so the two together count as one change.
             m_manager->SetAppAllOrNothing(m_browser, true, true, true);
             m_manager->PushAll();
         },
         {{"applications", 1}, {"trusted", 1}, {"blocked", 1}}},
        {"a permission set by the core",
         [&] { m_permissions->SetPermission(m_browser, 3, kPermDenied); },
         {{"processes", 1}}},
        {"the reset, all in one",
         [&] { m_commands->ResetToDefaults(); },
         {{"applications", 1}, {"processes", 1}, {"trusted", 1}, {"blocked", 1}}},
        {"a blocked site",
         [&] { m_commands->AddSite(kZoneRestricted, "10.1.1.1", ""); },
         {{"applications", 1}, {"trusted", 1}, {"blocked", 1}}},
        {"a host name not yet resolved",
         [&] { m_commands->AddSite(kZoneTrusted, "intranet.example", ""); },
         {{"applications", 1}, {"trusted", 1}, {"blocked", 1}}},
        {"the port list asked for again", [&] { models.ports.Invalidate(); }, {{"ports", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // After clearing, a list that heard nothing has no key in the map at all. Comparing whole
        // maps therefore also proves that the lists not named in a case stayed silent.
        told.clear();
        c.change();
        EXPECT_EQ(told, c.expected);
    }
    // What the lists read now is the core's state.
    EXPECT_EQ(mode(models.applications, m_browser), "Filter") << "the reset restored the defaults";
    // The reset emptied the blocked list, so the address added afterwards is the only row.
    ASSERT_EQ(models.blockedSites.Rows().size(), 1u);
    EXPECT_EQ(models.blockedSites.Rows()[0].site, "10.1.1.1");
    // The fake host was given no address for this name, yet the site is listed: a row does not
    // wait for its name to be resolved.
    EXPECT_EQ(models.trustedSites.Rows().back().site, "intranet.example");
}

TEST_F(WindowCommandsTest, WithoutAPermissionBlockTheProcessListIsEmptyAndSilent) {
    WindowParts noBlock = parts();
    noBlock.permissions = nullptr;
    WindowCommands commands(std::move(noBlock));
    WindowModels models(commands, *m_manager, nullptr);
    // With a null table the models can still be built, and reading the process rows gives an empty
    // list.
    EXPECT_TRUE(models.processes.Rows().empty());
}

TEST_F(WindowCommandsTest, ModeCellsOfBothLists) {
    struct Case {
        int32_t mode;
        uint8_t allOperations;
        const char* text;
        int image;
    };
    // The two lists use different numbers for their modes but must show the same text and image.
    // The last case gives both an unknown value, 7 and 9, which falls back to "Filter" with image
    // 3.
    const Case cases[] = {
        {ModeAllow, kPermAllowed, "Allow", 2},
        {ModeDeny, kPermDenied, "Deny", 4},
        {ModeFilter, kPermAsk, "Filter", 3},
        {7, 9, "Filter", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(applicationModeCell(c.mode).text, c.text);
        EXPECT_EQ(applicationModeCell(c.mode).image, c.image);
        EXPECT_EQ(processModeCell(c.allOperations).text, c.text);
        EXPECT_EQ(processModeCell(c.allOperations).image, c.image);
    }
}

TEST_F(WindowCommandsTest, ApplicationsListRowsAndItsCommands) {
    const std::vector<ApplicationRow> rows = m_commands->ApplicationRows();
    ASSERT_EQ(rows.size(), 2u);
    // The leading space belongs to the key. Looking up or removing this entry needs the name
    // exactly as it is written here.
    EXPECT_EQ(rows[0].path, " System services");
    EXPECT_EQ(rows[1].path, m_browser);
    EXPECT_EQ(rows[1].fileName, "browser.exe");
    // For this test file the description cell repeats the file name.
    EXPECT_EQ(rows[1].description, "browser.exe");
    EXPECT_EQ(rows[1].ruleCount, 1);
    EXPECT_EQ(rows[1].mode.text, "Filter");

    EXPECT_TRUE(m_commands->SetApplicationMode(m_browser, ModeDeny));
    EXPECT_EQ(m_commands->ApplicationRows()[1].mode.text, "Deny");
    EXPECT_EQ(storedApps().FindApp(m_browser)->m_mode, ModeDeny);
    EXPECT_EQ(m_perfRebuilds, 1);
    EXPECT_FALSE(m_commands->SetApplicationMode("C:\\nowhere.exe", ModeDeny));
}

TEST_F(WindowCommandsTest, SystemServicesCannotBeRemovedOtherApplicationsGoEverywhere) {
    // The built-in entry is refused with a result of its own, so the window can tell it from a
    // path that was not found.
    EXPECT_EQ(m_commands->RemoveApplication(" System services"), ListChange::PredefinedRefused);
    EXPECT_NE(m_manager->Apps().FindApp(" System services"), nullptr);

    // The browser is put into the quarantine as well, because removing an application must clear
    // it there too, not only from the rule base and the store.
    m_quarantine->ChangeAndSave([&](CQuarantine& q) { return q.Apps().AddNewApp(m_browser) != nullptr; });
    const size_t pushesBefore = m_driver.count(ioctl::SetRuleTable);
    // Passing the path in lower case shows that the lookup does not depend on case.
    EXPECT_EQ(m_commands->RemoveApplication(toLowerAscii(m_browser)), ListChange::Done);
    EXPECT_EQ(m_manager->Apps().FindApp(m_browser), nullptr);
    EXPECT_EQ(storedApps().FindApp(m_browser), nullptr);
    EXPECT_EQ(m_quarantine->Apps().FindApp(m_browser), nullptr);
    EXPECT_EQ(m_driver.count(ioctl::SetRuleTable), pushesBefore + 1);
    EXPECT_EQ(m_commands->RemoveApplication(m_browser), ListChange::NotFound);
}

TEST_F(WindowCommandsTest, AddingAnApplicationRecordsItsIdentityOnce) {
    const std::string tool = putFile("Tools/tool.exe");
    const std::string hostTool = toHostPath(tool);

    // The file dialog names a host file; the rule base keys it by its Windows path.
    EXPECT_EQ(m_commands->AddApplication(hostTool), ListChange::Done);
    ASSERT_NE(m_manager->Apps().FindApp(tool), nullptr);
    // The probe carries nothing but the path, so readFileIdentity can succeed only if adding the
    // application recorded an identity under that path.
    CHVApp probe(tool);
    EXPECT_TRUE(readFileIdentity(reg(), probe, RuleBaseInfoKey()));
    EXPECT_EQ(m_perfRebuilds, 1);
    // The same file is now named by its Windows path and is recognised, since both forms lead to
    // one key. Without the conversion the list would hold the program twice.
    EXPECT_EQ(m_commands->AddApplication(tool), ListChange::AlreadyPresent);
    EXPECT_EQ(m_commands->AddApplication(""), ListChange::NotFound);
}

TEST_F(WindowCommandsTest, RestoringOneApplicationLeavesTheOthers) {
    const std::string tool = putFile("Tools/tool.exe");
    editRules(m_browser, "Edited", ModeDeny);
    editRules(tool, "Mine", ModeDeny);
    EXPECT_TRUE(m_commands->RestoreApplicationDefaults(m_browser));
    EXPECT_EQ(storedApps().FindApp(m_browser)->m_rules[0]->m_name, "Web");
    EXPECT_EQ(storedApps().FindApp(tool)->m_rules[0]->m_name, "Mine");
    // An empty path means every application. The tool has no defaults, so restoring all of them
    // removes it, although it survived the restore of the browser alone.
    EXPECT_TRUE(m_commands->RestoreApplicationDefaults(""));
    EXPECT_EQ(storedApps().FindApp(tool), nullptr);
}

TEST_F(WindowCommandsTest, ProcessListRowsAndItsCommands) {
    const std::vector<ApplicationRow> rows = m_commands->ProcessRows();
    // The permission table keeps its paths in lower case, so the search has to lower the browser's
    // path first.
    const auto browserRow = std::find_if(
        rows.begin(), rows.end(), [&](const ApplicationRow& r) { return r.path == toLowerAscii(m_browser); });
    ASSERT_NE(browserRow, rows.end());
    EXPECT_EQ(browserRow->fileName, "browser.exe");
    // "1101010010--011-11-1": categories 10, 11, 15 and 18 ask. "All Operations" (18) and the second
    // message category (14) are not counted: 18 categories, 3 of them asking.
    EXPECT_EQ(browserRow->ruleCount, 15);
    EXPECT_EQ(browserRow->mode.text, "Filter");

    EXPECT_TRUE(m_commands->SetProcessMode(m_browser, kPermAllowed));
    EXPECT_EQ(allOperations(m_browser), kPermAllowed);
    EXPECT_FALSE(m_commands->SetProcessMode("C:\\nowhere.exe", kPermAllowed));

    const std::string tool = putFile("Tools/tool.exe");
    EXPECT_EQ(m_commands->AddProcessEntry(toHostPath(tool)), ListChange::Done);
    // A program added by hand starts by asking and is neither allowed nor denied.
    EXPECT_EQ(allOperations(tool), kPermAsk);
    EXPECT_EQ(m_commands->AddProcessEntry(tool), ListChange::AlreadyPresent);
    // The count is the total so far: of the two mode changes and the two adds, one call rebuilt
    // the checks, and the repeated add must not be a second.
    EXPECT_EQ(m_perfRebuilds, 1);
    CHVApp probe(toLowerAscii(tool));
    EXPECT_TRUE(readFileIdentity(reg(), probe, RuleBaseInfoKey()));

    // An entry in the quarantine's own table is prepared so that the removal can be seen to reach
    // it too.
    m_quarantine->ChangeAndSave(
        [&](CQuarantine& q) { return q.Table().appendMonitor(tool, PermissionValues{}).has_value(); });
    EXPECT_EQ(m_commands->RemoveProcessEntry(tool), ListChange::Done);
    EXPECT_FALSE(m_permissions->FindPermissionEntry(tool));
    EXPECT_FALSE(m_quarantine->Table().findMonitor(tool));
    EXPECT_EQ(m_commands->RemoveProcessEntry(tool), ListChange::NotFound);
    const std::vector<std::string> stored = valueNames(kProcessMonitorKey);
    // The tool's stored value must be gone while the browser's remains exactly once. A leftover
    // value would bring the entry back at the next load.
    EXPECT_EQ(std::count(stored.begin(), stored.end(), toLowerAscii(tool)), 0)
        << "the removed entry is stored no more";
    EXPECT_EQ(std::count(stored.begin(), stored.end(), toLowerAscii(m_browser)), 1);

    m_permissions->SetPermission(m_browser, kCategoryAllOperations, kPermDenied);
    EXPECT_TRUE(m_commands->RestoreProcessDefaults(m_browser));
    EXPECT_EQ(allOperations(m_browser), kPermAsk);
}

TEST_F(WindowCommandsTest, ProcessCommandsDoNothingWithoutAPermissionBlock) {
    WindowParts bare = parts();
    bare.permissions = nullptr;
    WindowCommands commands(std::move(bare));
    EXPECT_TRUE(commands.ProcessRows().empty());
    EXPECT_FALSE(commands.SetProcessMode(m_browser, kPermAllowed));
    // Unavailable is kept apart from NotFound: the table is missing, which says nothing about
    // whether the program has an entry.
    EXPECT_EQ(commands.AddProcessEntry(m_browser), ListChange::Unavailable);
    EXPECT_EQ(commands.RemoveProcessEntry(m_browser), ListChange::Unavailable);
    EXPECT_FALSE(commands.RestoreProcessDefaults(""));
}

TEST_F(WindowCommandsTest, QuickReportsOpenWithProcPeriodRaisedAndRestoredAfter) {
    m_settings.m_procPeriod = 3;
    // The training period lasts 3 days and began 10 days ago, so it is over. The next line makes
    // sure of that, as the test would prove nothing if training were already running.
    m_settings.m_procFrom = m_settings.now() - 10 * kSecondsPerDay;
    ASSERT_FALSE(m_settings.processTrainingRunning());
    FirewallLogLine line;
    line.dateTime = "1/2/2026  10:00:00";
    line.application = "C:\\<b>.exe";

    std::string opened;
    bool trainingWhileOpen = false;
    uint32_t periodWhileOpen = 0;
    // The callback stands for the program that opens the report. It notes the settings during the
    // call, the only time at which the raised period can be seen.
    const auto open = [&](const std::string& path) {
        opened = path;
        trainingWhileOpen = m_settings.processTrainingRunning();
        periodWhileOpen = m_settings.m_procPeriod;
    };
    const std::optional<std::string> path = m_commands->QuickFirewallLogReport({line}, open);
    ASSERT_TRUE(path);
    EXPECT_EQ(opened, *path);
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), std::filesystem::path(m_files.path()));
    EXPECT_EQ(std::filesystem::path(*path).filename().string().rfind("HV_FirewallLog_", 0), 0u);
    EXPECT_TRUE(trainingWhileOpen);
    // With the period at 0x7FFFFFFF days the training that ended a week ago counts as running
    // again. The old value 3 must be back once the call returns, or process training would stay
    // on.
    EXPECT_EQ(periodWhileOpen, 0x7FFFFFFFu);
    EXPECT_EQ(m_settings.m_procPeriod, 3u);
    const auto text = readWholeFile(*path);
    ASSERT_TRUE(text);
    // The application path contains angle brackets, which must be written as entities so that a
    // file name cannot add markup to the report.
    EXPECT_NE(std::string(text->begin(), text->end()).find("C:\\&lt;b&gt;.exe"), std::string::npos);

    opened.clear();
    const std::optional<std::string> ports = m_commands->QuickPortTrackingReport(open);
    ASSERT_TRUE(ports);
    EXPECT_EQ(opened, *ports);
    EXPECT_EQ(m_settings.m_procPeriod, 3u);
}

TEST_F(WindowCommandsTest, AQuickReportThatCannotBeWrittenOpensNothing) {
    WindowParts elsewhere = parts();
    // The folder does not exist, so the file cannot be written. The command then returns no path,
    // does not call the opener, and leaves the period at its loaded value of 3.
    elsewhere.reportFolder = m_files.file("missing/folder");
    WindowCommands commands(std::move(elsewhere));
    bool opened = false;
    EXPECT_FALSE(commands.QuickFirewallLogReport({}, [&](const std::string&) { opened = true; }));
    EXPECT_FALSE(opened);
    EXPECT_EQ(m_settings.m_procPeriod, 3u);
}

TEST_F(WindowCommandsTest, SavedReportsTakeTheFormatOfTheirName) {
    FirewallLogLine line;
    line.inbound = true;
    line.application = "C:\\a.exe";
    ASSERT_TRUE(m_commands->SaveFirewallLogReport(m_files.file("log.txt"), {line}));
    const auto text = readWholeFile(m_files.file("log.txt"));
    ASSERT_TRUE(text);
    // A name ending in .txt gives text with columns separated by tabs, starting with the header
    // row; the .html name below gives a page instead. The extension is the only difference in what
    // is asked for.
    EXPECT_EQ(std::string(text->begin(), text->end()).rfind("Date/Time\t", 0), 0u);
    ASSERT_TRUE(m_commands->SavePortTrackingReport(m_files.file("ports.html")));
    const auto html = readWholeFile(m_files.file("ports.html"));
    ASSERT_TRUE(html);
    EXPECT_NE(std::string(html->begin(), html->end()).find("<html"), std::string::npos);
    // A missing folder makes saving return false, so the window can report the failure.
    EXPECT_FALSE(m_commands->SaveFirewallLogReport(m_files.file("missing/log.txt"), {line}));
}

} // namespace
} // namespace hv
