// Restoring the default rules from the main window: for every application, for one, and the default
// parent decisions, each read back from the store and pushed to the driver; and starting a new
// host-name resolution.

#include "RulesMachine.h"
#include "platform/AsciiCase.h"
#include "rules/DefaultRules.h"
#include "rules/Manager.h"
#include "rules/RuleBaseStore.h"
#include "tests/rules/ManagerFakes.h"

#include <fstream>
#include <gtest/gtest.h>

namespace hv {
namespace {

class RestoreDefaults : public test::RulesMachine {
protected:
    // The sections name their applications in two ways, browser.exe by bare file name and the
    // mailer by full path, so both files must exist before the text is written. The temporary
    // stream closes at the end of its statement, which leaves the file complete for its readers.
    RestoreDefaults() {
        m_browser = putFile("Windows/system32/browser.exe");
        m_mailer = putFile("Program Files/Mail/mailer.exe");
        m_ini = m_xdg.root().file("dhv.ini");
        std::ofstream(m_ini) << "[SYSTEM]\nDNS=17 A O 1024-65535 53-53 LMH\n"
                             << "[browser.exe]\nParent Allowed\nWeb=6 A O 1024-65535 80-80 LMH\n"
                             << "[" << m_mailer << "]\nParent Denied\nSMTP=6 A O 1024-65535 25-25 LMH\n";
    }

    // Creates and loads the manager on the first call and returns the same one afterwards. Tests
    // call it once up front so that loading is over before they edit rules or count pushes.
    CHVManager& manager() {
        if (!m_manager) {
            ManagerOptions options;
            options.defaultRulesPath = m_ini;
            // Returns each path unchanged, so short names play no part in these tests.
            options.shortPath = [](std::string_view p) { return std::string(p); };
            m_manager = std::make_unique<CHVManager>(reg(), m_driver, m_host, options);
            m_manager->LoadAll();
        }
        return *m_manager;
    }

    // Replaces an application's rules by one own rule named `name`, as the rule editor would.
    void editRules(const std::string& key, const std::string& name) {
        CHVApp* app = manager().Apps().FindApp(key);
        if (!app)
            app = manager().Apps().AddNewApp(key);
        app->ClearRules();
        CHVAppResource rule;
        rule.m_name = name;
        rule.m_protocol = 17;
        rule.m_persistent = 1;
        app->AddRuleCopy(rule);
        // Differs from the ModeFilter that a restore is expected to set, so a later check of the
        // mode can tell a restored application from an edited one.
        app->m_mode = ModeDeny;
        ASSERT_TRUE(manager().StoreApp(*app));
    }

    // Loads a fresh copy from the registry instead of asking the manager, so it shows what was
    // stored. An unknown application and one without rules both give an empty string.
    std::string firstRuleName(const std::string& key) {
        CHVApps apps;
        LoadRuleBase(reg(), apps);
        const CHVApp* app = apps.FindApp(key);
        return app && !app->m_rules.empty() ? app->m_rules[0]->m_name : "";
    }

    std::string m_browser, m_mailer, m_ini;
    test::FakeDriver m_driver;
    test::FakeHost m_host;
    // Declared after the driver and the host it is built with, so it is destroyed before them.
    std::unique_ptr<CHVManager> m_manager;
};

TEST_F(RestoreDefaults, SectionOfAnApplicationIsFoundByWhatItsNameResolvesTo) {
    EXPECT_EQ(DefaultRuleSection(reg(), " System services", m_ini), "SYSTEM");
    EXPECT_EQ(DefaultRuleSection(reg(), m_browser, m_ini), "browser.exe");
    // The lookup ignores letter case, but the section name comes back as the file spells it.
    EXPECT_EQ(DefaultRuleSection(reg(), toLowerAscii(m_mailer), m_ini), m_mailer);
    // The bare name in the file resolves to the copy in system32, so an equal file name in another
    // folder does not match.
    EXPECT_EQ(DefaultRuleSection(reg(), "C:\\Other\\browser.exe", m_ini), "");
    EXPECT_EQ(DefaultRuleSection(reg(), m_browser, m_xdg.root().file("missing.ini")), "");
}

TEST_F(RestoreDefaults, EveryApplicationGetsItsDefaultsBackAndOthersGo) {
    manager();
    const std::string other = putFile("Tools/other.exe");
    editRules(m_browser, "Edited");
    editRules(other, "Mine");
    // Taken after the edits, so the difference belongs to the restore alone: one push of the whole
    // table, not one for each application.
    const size_t pushesBefore = m_driver.count(ioctl::SetRuleTable);

    EXPECT_TRUE(manager().RestoreDefaultRules());

    EXPECT_EQ(firstRuleName(m_browser), "Web");
    EXPECT_EQ(manager().Apps().FindApp(m_browser)->m_mode, ModeFilter);
    EXPECT_EQ(manager().Apps().FindApp(other), nullptr);
    // One application for each section of the file: system services, browser and mailer.
    EXPECT_EQ(manager().Apps().Count(), 3u);
    EXPECT_EQ(m_driver.count(ioctl::SetRuleTable), pushesBefore + 1);
}

TEST_F(RestoreDefaults, OneApplicationGetsItsDefaultsAndTheOthersKeepTheirChanges) {
    manager();
    editRules(m_browser, "Edited");
    editRules(m_mailer, "Edited too");
    // A change made in memory only is saved before the import, so it is not lost by the reload.
    manager().Apps().FindApp(m_mailer)->m_mode = ModeAllow;
    const size_t pushesBefore = m_driver.count(ioctl::SetRuleTable);

    EXPECT_TRUE(manager().RestoreDefaultRules(m_browser));

    EXPECT_EQ(firstRuleName(m_browser), "Web");
    EXPECT_EQ(manager().Apps().FindApp(m_browser)->m_mode, ModeFilter);
    // The rule name is read back from the store, while the mode below is read from the manager's
    // memory after the reload.
    EXPECT_EQ(firstRuleName(m_mailer), "Edited too");
    EXPECT_EQ(manager().Apps().FindApp(m_mailer)->m_mode, ModeAllow);
    EXPECT_EQ(m_driver.count(ioctl::SetRuleTable), pushesBefore + 1);
}

TEST_F(RestoreDefaults, OneApplicationWithoutDefaultsKeepsEverything) {
    manager();
    const std::string other = putFile("Tools/other.exe");
    editRules(other, "Mine");
    editRules(m_browser, "Edited");

    // The file has no section for this application, so the call fails before its rules or the
    // browser's edit are replaced.
    EXPECT_FALSE(manager().RestoreDefaultRules(other));

    EXPECT_EQ(firstRuleName(other), "Mine");
    EXPECT_EQ(firstRuleName(m_browser), "Edited");
}

TEST_F(RestoreDefaults, SystemServicesGetTheirDefaultsThroughTheSystemSection) {
    manager();
    editRules(std::string(kSystemServicesKey), "Edited");
    editRules(m_browser, "Edited");

    EXPECT_TRUE(manager().RestoreDefaultRules(kSystemServicesKey));

    EXPECT_EQ(firstRuleName(std::string(kSystemServicesKey)), "DNS");
    EXPECT_EQ(firstRuleName(m_browser), "Edited");
}

TEST_F(RestoreDefaults, AnUnreadableFileKeepsTheRuleBase) {
    manager();
    editRules(m_browser, "Edited");
    // The manager was given just the path, so removing the file after loading makes the restore
    // fail when it reads the defaults.
    std::filesystem::remove(m_ini);

    EXPECT_FALSE(manager().RestoreDefaultRules());
    EXPECT_EQ(firstRuleName(m_browser), "Edited");
    EXPECT_NE(manager().Apps().FindApp(m_browser), nullptr);
}

TEST_F(RestoreDefaults, ParentDecisionsComeBackFromTheFileAndArePushed) {
    manager();
    // Both decisions contradict the file: it allows the browser, and it does not mention the
    // launcher. The restore must turn the first around and drop the second, in memory and in the
    // registry.
    manager().SetParentDecision(m_browser, 0);
    manager().SetParentDecision("C:\\Tools\\launcher.exe", kParentAllowed | kParentThisRunOnly);

    EXPECT_TRUE(manager().RestoreDefaultParents());

    const ParentDecisions expected{{parentKey(m_browser), kParentAllowed}, {parentKey(m_mailer), 0}};
    EXPECT_EQ(manager().Parents(), expected);
    ParentDecisions stored;
    LoadParents(reg(), stored);
    EXPECT_EQ(stored, expected);
    // The driver receives allowed parents only. The mailer is denied and so left out, while the
    // session manager entry is sent although no decision names it.
    EXPECT_EQ(m_driver.parents, (std::vector<std::string>{parentKey(m_browser), kSessionManagerParent}));
}

TEST_F(RestoreDefaults, ANewResolutionTakesTheNamesAddedSinceAndPushesTheSites) {
    manager();
    // The name is added after loading, so its address can reach the driver only through the new
    // resolution started below.
    manager().Zones().Sites(manager().Zones().CurrentProfile(), kZoneTrusted).AddHostName("intranet.example");
    m_host.names["intranet.example"] = {0x0A000001};
    const size_t pushesBefore = m_driver.siteTables.size();
    const size_t entriesBefore = m_driver.sites.size() / kSiteEntrySize;

    manager().StartHostResolution();

    EXPECT_GT(m_driver.siteTables.size(), pushesBefore);
    EXPECT_EQ(m_driver.sites.size() / kSiteEntrySize, entriesBefore + 1);
}

} // namespace
} // namespace hv
