/*
 * Covers how default rules are stored for programs when the WOW64 flag is on. A resolved path is
 * turned into a value name, which points to the native copy of the program, and a second path for
 * the other parent decision. The first test checks that mapping alone, the second runs a whole
 * import through it. The flag is forced by each test and must be set before the call under test.
 */
#include "DefaultRulesMachine.h"
#include "rules/DefaultRules.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

class DefaultRulesWow64Test : public test::DefaultRulesMachine {};

TEST_F(DefaultRulesWow64Test, TargetsOfResolvedPaths) {
    // A path inside SysWOW64 gets the native path as its value name and stays the second path as
    // spelled. explorer.exe maps to the Windows folder itself, not to system32. For other paths
    // the value name is unchanged and the second path is lower case, with system32 turned into
    // syswow64.
    const struct {
        const char* resolved;
        const char* valueName;
        const char* secondPath;
    } cases[] = {
        {"C:\\Windows\\SysWOW64\\notepad.exe", "C:\\Windows\\system32\\notepad.exe",
         "C:\\Windows\\SysWOW64\\notepad.exe"},
        {"C:\\Windows\\SysWOW64\\explorer.exe", "C:\\Windows\\explorer.exe",
         "C:\\Windows\\SysWOW64\\explorer.exe"},
        {"C:\\Windows\\SysWOW64\\drivers\\etc\\x.exe", "C:\\Windows\\system32\\drivers\\etc\\x.exe",
         "C:\\Windows\\SysWOW64\\drivers\\etc\\x.exe"},
        {"C:\\Windows\\System32\\svchost.exe", "C:\\Windows\\System32\\svchost.exe",
         "c:\\windows\\syswow64\\svchost.exe"},
        {"C:\\Program Files\\Mail\\mail.exe", "C:\\Program Files\\Mail\\mail.exe",
         "c:\\program files\\mail\\mail.exe"},
        // Only a folder named syswow64 counts, not a file or folder that merely holds the text.
        {"C:\\Tools\\syswow64x\\a.exe", "C:\\Tools\\syswow64x\\a.exe", "c:\\tools\\syswow64x\\a.exe"},
    };
    setWow64ForTesting(true);
    for (const auto& c : cases) {
        const DefaultRuleTarget target = defaultRuleTarget(c.resolved);
        EXPECT_EQ(target.valueName, c.valueName) << c.resolved;
        EXPECT_EQ(target.secondPath, c.secondPath) << c.resolved;
    }
    // The same inputs with the flag off show that the rewrite depends on the flag and not on the
    // path.
    setWow64ForTesting(false);
    for (const auto& c : cases) {
        const DefaultRuleTarget target = defaultRuleTarget(c.resolved);
        EXPECT_EQ(target.valueName, c.resolved) << "no rewrite without WOW64";
        EXPECT_TRUE(target.secondPath.empty());
    }
}

TEST_F(DefaultRulesWow64Test, ImportStoresTheNativePathAndBothParents) {
    const std::string wowNotepad = putFile("Windows/SysWOW64/notepad.exe");
    putFile("Windows/system32/notepad.exe");
    // The native explorer.exe is not created, yet its decision is still expected below: the native
    // path is recorded without needing the file.
    const std::string wowExplorer = putFile("Windows/SysWOW64/explorer.exe");
    putFile("Windows/system32/ping.exe"); // no SysWOW64 twin
    const std::string ini =
        writeIni("[" + wowNotepad + "]\nWeb=6 A O 1024-65535 80-80 LMH\nParent Allowed\n" + "[" +
                 wowExplorer + "]\nParent Denied\n" + "[ping.exe]\nEcho=1 A O 100 LMH\nParent Allowed\n");
    setWow64ForTesting(true);
    ParentDecisions parents;
    ASSERT_TRUE(ImportDefaultRules(reg(), parents, kImportRules | kImportParents, {}, ini));

    // explorer.exe is absent because its section has a parent line but no rules.
    EXPECT_EQ(valueNames(kApplicationsKey), (std::vector<std::string>{"C:\\Windows\\system32\\notepad.exe",
                                                                      "C:\\Windows\\system32\\ping.exe"}));
    // Parent keys are lower case, while the value names above keep their spelling. Each SysWOW64
    // program yields two keys with the same decision.
    const ParentDecisions expected{
        {"c:\\windows\\system32\\notepad.exe", 1}, {"c:\\windows\\syswow64\\notepad.exe", 1},
        {"c:\\windows\\explorer.exe", 0},          {"c:\\windows\\syswow64\\explorer.exe", 0},
        {"c:\\windows\\system32\\ping.exe", 1}, // its twin does not exist
    };
    EXPECT_EQ(parents, expected);
}

} // namespace
} // namespace hv
