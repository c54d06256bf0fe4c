/*
 * Runs ImportDefaultRules on a test registry with a few executables and a default rules file, then
 * compares what was stored. Rule lines of a section end up in the registry under the full path of
 * its executable, and parent lines go into a map of decisions from which the stored parents are
 * rewritten. The bits choose rules, parents or both, and a filter limits the import to one
 * section. Tests put old values into the registry or the map first, so that both replacing and
 * leaving alone can be seen. A failed import must leave both as they were.
 */
#include "DefaultRulesMachine.h"
#include "rules/Apps.h"
#include "rules/DefaultRules.h"
#include "rules/RuleDefinition.h"
#include "rules/RuleStore.h"
#include "support/FailingRegistry.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::FailingRegistry;

// The section for this program gives just "notepad.exe"; the import has to find the file and store
// the rules under this full path. The Vpn section names its full path itself.
constexpr const char* kNotepad = "C:\\Windows\\system32\\notepad.exe";
constexpr const char* kCalc = "C:\\Windows\\system32\\calc.exe";
constexpr const char* kVpn = "C:\\Program Files\\Vpn\\vpn.exe";

// A section per case the import must tell apart.
const std::string kDefaults = "[SYSTEM]\n"
                              "DNS=17 A O 1024-65535 53-53 LMH\n"
                              "Ping in=1 D I 100 H\n"
                              "Parent Allowed\n" // the system services are never a parent
                              "[notepad.exe]\n"
                              "Web=6 A O 1024-65535 80-80 LMH\n"
                              "Parent Allowed\n"
                              "Process Monitor 1 0 1\n"
                              "[calc.exe]\n"
                              "Parent Denied\n"
                              "[missing.exe]\n"
                              "Gone=6 A O 1-2 3-4 L\n"
                              "Parent Allowed\n"
                              "[C:\\Program Files\\Vpn\\vpn.exe]\n"
                              "Tunnel=47 A O LMH\n" +
                              std::string(300, 'L') + "=6 A O 1-2 3-4 L\n";

class DefaultRulesImportTest : public test::DefaultRulesMachine {
protected:
    // Creates the executables of all sections but missing.exe, whose rule and parent decision must
    // therefore not be imported. The rules file is written last and its path kept, so a test can
    // remove or replace it before it imports.
    DefaultRulesImportTest() {
        putFile("Windows/system32/notepad.exe");
        putFile("Windows/system32/calc.exe");
        putFile("Program Files/Vpn/vpn.exe");
        m_ini = writeIni(kDefaults);
    }

    // An empty filter stands for all sections. The decisions live in the fixture, so a test can
    // fill m_parents beforehand and inspect it afterwards.
    bool import(unsigned bits, std::string_view filter = {}) {
        return ImportDefaultRules(reg(), m_parents, bits, filter, m_ini);
    }

    std::string m_ini;
    ParentDecisions m_parents;
};

TEST_F(DefaultRulesImportTest, FirstStartWritesRulesAndParents) {
    ASSERT_TRUE(import(kImportRules | kImportParents));

    // The rules of the [SYSTEM] section are stored under the empty value name, not under the key
    // the application has in memory.
    const auto system = appRules("");
    ASSERT_EQ(system.size(), 2u);
    EXPECT_EQ(system[0], *parseRuleLine("DNS=17 A O 1024-65535 53-53 LMH"));
    EXPECT_EQ(system[1].name, "Ping in");
    EXPECT_EQ(system[1].icmpTypes, 0x100u);
    EXPECT_EQ(system[1].flags, RF_INBOUND | RF_LEVEL_HIGH);

    const auto notepad = appRules(kNotepad);
    ASSERT_EQ(notepad.size(), 1u) << "the Process Monitor line is no rule";
    EXPECT_EQ(notepad[0].name, "Web");
    EXPECT_EQ(notepad[0].remotePortHigh, 80);

    const auto vpn = appRules(kVpn);
    // The last line of the section has a name of 300 characters, beyond the limit of 259 for a
    // whole line, so only the tunnel rule remains.
    ASSERT_EQ(vpn.size(), 1u) << "the over-long line is skipped";
    EXPECT_EQ(vpn[0].protocol, 47);

    EXPECT_FALSE(appValue(kCalc)) << "a section with only a parent line has no rules value";
    EXPECT_EQ(valueNames(kApplicationsKey), (std::vector<std::string>{"", kNotepad, kVpn}));

    // Parent decisions are keyed by the path in lower case, while the rules keep the path as
    // written. Neither [SYSTEM] nor the missing program may appear, although both sections have a
    // parent line.
    const ParentDecisions expected{{"c:\\windows\\system32\\notepad.exe", 1},
                                   {"c:\\windows\\system32\\calc.exe", 0}};
    EXPECT_EQ(m_parents, expected);
    EXPECT_EQ(storedParent("c:\\windows\\system32\\notepad.exe"), 1u);
    EXPECT_EQ(storedParent("c:\\windows\\system32\\calc.exe"), 0u);
    EXPECT_EQ(valueNames(kAppsParentKey).size(), 2u);
}

// Follows the import with a normal load, so the values written must be readable by loadApps. Three
// applications come back; calc.exe is not among them, as its section has no rules and so no value
// was written.
TEST_F(DefaultRulesImportTest, ImportedApplicationsLoadInFilterModeWithSystemServicesFirst) {
    ASSERT_TRUE(import(kImportRules | kImportParents));
    CHVApps apps;
    ASSERT_TRUE(loadApps(reg(), apps, kApplicationsKey, kAppsInfoKey));
    ASSERT_EQ(apps.Count(), 3u);
    EXPECT_TRUE(apps.Apps().front()->IsSystemServices());
    EXPECT_EQ(apps.Apps().front()->RuleCount(), 2);
    const CHVApp* notepad = apps.FindApp(kNotepad);
    ASSERT_NE(notepad, nullptr);
    EXPECT_EQ(notepad->m_mode, ModeFilter);
    EXPECT_EQ(notepad->RuleCount(), 1);
}

TEST_F(DefaultRulesImportTest, FullImportReplacesEveryStoredApplication) {
    // The old values are placed as raw bytes, sized for one rule and for three plus one byte each.
    // After a full import the program the file does not mention is gone, and notepad.exe has one
    // rule instead of three.
    setAppValue("C:\\Old\\old.exe", std::vector<uint8_t>(kStoredRuleSize + 1, 0));
    setAppValue(kNotepad, std::vector<uint8_t>(3 * kStoredRuleSize + 1, 0));
    ASSERT_TRUE(import(kImportRules));
    EXPECT_FALSE(appValue("C:\\Old\\old.exe"));
    EXPECT_EQ(appRules(kNotepad).size(), 1u);
}

TEST_F(DefaultRulesImportTest, FilterImportsOneSectionAndLeavesTheRestAlone) {
    // Different fill bytes let each value be recognised, so an untouched value can be compared
    // byte for byte.
    const std::vector<uint8_t> userNotepad(2 * kStoredRuleSize + 1, 7);
    const std::vector<uint8_t> userSystem(kStoredRuleSize + 1, 9);
    const struct {
        const char* filter;
        bool systemRewritten;
        bool notepadRewritten;
    } cases[] = {{"SYSTEM", true, false},
                 {"system", true, false},
                 {"NOTEPAD.EXE", false, true},
                 {"nothing", false, false}};
    // The old values are set again for every row because the row before may have rewritten them.
    // The filter ignores case, and one that matches no section still counts as success and changes
    // none of the three values.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        setAppValue("", userSystem);
        setAppValue(kNotepad, userNotepad);
        setAppValue("C:\\Old\\old.exe", {1});
        ASSERT_TRUE(import(kImportRules, c.filter));
        EXPECT_EQ(appValue("C:\\Old\\old.exe"), std::vector<uint8_t>{1});
        if (c.systemRewritten)
            EXPECT_EQ(appRules("").size(), 2u);
        else
            EXPECT_EQ(appValue(""), userSystem);
        if (c.notepadRewritten)
            EXPECT_EQ(appRules(kNotepad).size(), 1u);
        else
            EXPECT_EQ(appValue(kNotepad), userNotepad);
        EXPECT_TRUE(m_parents.empty()) << "no parent bit, no parent decisions";
    }
}

TEST_F(DefaultRulesImportTest, ParentImportRebuildsTheDecisionsAndKeepsTheRules) {
    const std::vector<uint8_t> userSystem(kStoredRuleSize + 1, 9);
    setAppValue("", userSystem);
    // One decision is not in the file and one disagrees with it. The map must be rebuilt, not
    // merged: the stale entry goes, and calc.exe changes from 0x81 to 0.
    m_parents = {{"c:\\stale.exe", 1}, {"c:\\windows\\system32\\calc.exe", 0x81}};
    ASSERT_TRUE(reg().createKey(RegRoot::CurrentUser, kAppsParentKey) == RegStatus::Ok);
    ASSERT_EQ(writeDword(reg(), RegRoot::CurrentUser, kAppsParentKey, "c:\\stale.exe", 1), RegStatus::Ok);

    ASSERT_TRUE(import(kImportParents));
    // The size is checked before the lookup below because operator[] would add a missing key with
    // the value 0, which is just the value expected.
    EXPECT_EQ(m_parents.size(), 2u);
    EXPECT_EQ(m_parents["c:\\windows\\system32\\calc.exe"], 0u);
    EXPECT_FALSE(storedParent("c:\\stale.exe"));
    EXPECT_EQ(storedParent("c:\\windows\\system32\\notepad.exe"), 1u);
    // Restoring the parent decisions must not empty the system services' rules.
    EXPECT_EQ(appValue(""), userSystem);
    EXPECT_FALSE(appValue(kNotepad));
}

// Even an import of rules alone, limited to one section, writes the parent decisions out again.
// Only entries with the values 0 and 1 are stored; 0x80 and 0x81 stay in the map but get no
// registry value.
TEST_F(DefaultRulesImportTest, EveryImportRewritesTheStoredParentsFromTheMap) {
    m_parents = {
        {"c:\\kept.exe", 1}, {"c:\\denied.exe", 0}, {"c:\\run-only.exe", 0x81}, {"c:\\run-deny.exe", 0x80}};
    ASSERT_TRUE(import(kImportRules, "SYSTEM"));
    EXPECT_EQ(m_parents.size(), 4u) << "without the parent bit the map stays";
    EXPECT_EQ(valueNames(kAppsParentKey), (std::vector<std::string>{"c:\\denied.exe", "c:\\kept.exe"}));
}

TEST_F(DefaultRulesImportTest, MissingOrEmptyFileChangesNothing) {
    const std::vector<uint8_t> userNotepad(kStoredRuleSize + 1, 7);
    // Four ways to have no usable section: no file, an empty file, a line before any section and a
    // section without a name. The cast gives the first element the same type as the strings; a
    // bare nullptr would keep the compiler from deducing the list's type.
    for (const char* text : {static_cast<const char*>(nullptr), "", "no sections=here\n", "[]\nx=6\n"}) {
        SCOPED_TRACE(text ? text : "(missing)");
        setAppValue(kNotepad, userNotepad);
        m_parents = {{"c:\\kept.exe", 1}};
        // The file is removed in each round, so the null row really runs without one instead of
        // using the previous text.
        std::filesystem::remove(m_ini);
        if (text)
            writeIni(text);
        EXPECT_FALSE(import(kImportRules | kImportParents));
        EXPECT_EQ(appValue(kNotepad), userNotepad);
        EXPECT_EQ(m_parents, (ParentDecisions{{"c:\\kept.exe", 1}}));
    }
}

// The import reports failure here, yet the applications key exists afterwards, without values.
TEST_F(DefaultRulesImportTest, MissingFileOnFirstStartLeavesAnEmptyApplicationsKey) {
    std::filesystem::remove(m_ini);
    EXPECT_FALSE(import(kImportRules | kImportParents));
    EXPECT_TRUE(reg().keyExists(RegRoot::CurrentUser, kApplicationsKey));
    EXPECT_TRUE(valueNames(kApplicationsKey).empty());
}

// The import must take effect completely or not at all. One failing name belongs to a rules value
// and the other to a stored parent decision, so trouble in either part has to bring back the old
// rules and the old map.
TEST_F(DefaultRulesImportTest, FailedWriteKeepsTheOldRuleBaseAndParents) {
    const std::vector<uint8_t> userNotepad(kStoredRuleSize + 1, 7);
    setAppValue(kNotepad, userNotepad);
    setAppValue("C:\\Old\\old.exe", {1});
    m_parents = {{"c:\\kept.exe", 1}};
    for (const char* failing : {kVpn, "c:\\windows\\system32\\calc.exe"}) {
        SCOPED_TRACE(failing);
        // Wraps the real test registry and makes it fail for the given name. The checks below read
        // through reg() itself and so see what was really left behind.
        FailingRegistry failingReg(reg(), failing);
        EXPECT_FALSE(ImportDefaultRules(failingReg, m_parents, kImportRules | kImportParents, {}, m_ini));
        EXPECT_EQ(appValue(kNotepad), userNotepad);
        EXPECT_EQ(appValue("C:\\Old\\old.exe"), std::vector<uint8_t>{1});
        // No value for the system services existed before, so none may remain, even though their
        // section comes first in the file and is imported without trouble.
        EXPECT_FALSE(appValue(""));
        EXPECT_EQ(m_parents, (ParentDecisions{{"c:\\kept.exe", 1}}));
    }
}

} // namespace
} // namespace hv
