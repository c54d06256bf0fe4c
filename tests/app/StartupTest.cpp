/*
 * Exercises the decisions taken around the program's start: reading the switches, explaining why
 * the driver cannot be opened, finding the program's own files, giving it a rule, and looking for
 * listed programs whose files have changed. Registry contents and files are set up per test, so
 * each decision can be traced to what was stored. In the integrity tests the order of steps
 * matters: an identity is recorded, the file is changed, and the pass then finds that the two
 * differ and puts the change to a question object. Its answer decides whether the new identity is
 * recorded and pushed.
 */
#include "app/ChangedApplications.h"
#include "app/CommandLine.h"
#include "app/HV4App.h"
#include "app/OwnComponents.h"
#include "app/StartupChecks.h"
#include "inspection/PermissionBlock.h"
#include "platform/RegistryValues.h"
#include "rules/FileIdentity.h"
#include "rules/ManagerFakes.h"
#include "rules/RuleBaseStore.h"
#include "rules/RulesMachine.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// For a case with ok false the last three fields are not compared, since a refused command line
// yields no result to read them from.
struct CommandLineCase {
    std::vector<std::string> args;
    bool ok;
    bool headless;
    HeadlessAnswer answer;
    std::string reportDir;
};

TEST(CommandLine, ParsesSwitchesAndRefusesWhatItDoesNotKnow) {
    const CommandLineCase cases[] = {
        {{}, true, false, HeadlessAnswer::Default, ""},
        {{"--headless"}, true, true, HeadlessAnswer::Default, ""},
        {{"--headless", "--answer", "allow"}, true, true, HeadlessAnswer::Allow, ""},
        {{"--answer=block", "--headless"}, true, true, HeadlessAnswer::Block, ""},
        {{"--report-dir", "/tmp/r"}, true, false, HeadlessAnswer::Default, "/tmp/r"},
        {{"--report-dir=out"}, true, false, HeadlessAnswer::Default, "out"},
        {{"--answer"}, false, false, HeadlessAnswer::Default, ""},
        {{"--answer", "maybe"}, false, false, HeadlessAnswer::Default, ""},
        {{"--report-dir="}, false, false, HeadlessAnswer::Default, ""},
        {{"--frobnicate"}, false, false, HeadlessAnswer::Default, ""},
        {{"stray"}, false, false, HeadlessAnswer::Default, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CommandLineError error;
        auto cl = parseCommandLine(c.args, error);
        ASSERT_EQ(cl.has_value(), c.ok) << error.message;
        if (!c.ok) {
            EXPECT_FALSE(error.message.empty());
            // The message has to stay on a single line.
            EXPECT_EQ(error.message.find('\n'), std::string::npos);
            continue;
        }
        EXPECT_EQ(cl->headless, c.headless);
        EXPECT_EQ(cl->answer, c.answer);
        EXPECT_EQ(cl->reportDir, c.reportDir);
    }
}

TEST(CommandLine, AReportFolderNeedsAnExistingParent) {
    const std::string here = ::testing::TempDir();
    // Only the parent has to exist, not the folder itself. A trailing slash must not turn
    // "reports" into its own parent, a bare name is taken as lying in the current folder, and the
    // root is usable although nothing lies above it.
    const struct {
        std::string folder;
        bool usable;
    } cases[] = {
        {here + "/reports", true},
        {here + "/reports/", true},
        {"reports", true},
        {"/", true},
        {here + "/no-such-parent/reports", false},
        {"no-such-parent/reports", false},
    };
    for (const auto& c : cases) {
        const std::string problem = reportFolderProblem(c.folder);
        EXPECT_EQ(problem.empty(), c.usable) << c.folder << ": " << problem;
        if (!c.usable) {
            EXPECT_NE(problem.find("does not exist"), std::string::npos) << problem;
        }
    }
}

constexpr char kMachineSettings[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\General Settings";
constexpr char kDriverService[] = "System\\CurrentControlSet\\Services\\nvlhv6";
constexpr char kCurrentVersion[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// An unset driverBuild or a null runningBuild leaves the whole key out of the registry, whereas a
// driverBuild of 0 is stored as a value. The two are different inputs to the diagnosis.
struct DiagnosisCase {
    const char* name;
    bool machineKey;
    std::optional<uint32_t> driverBuild;
    const char* runningBuild; // null: not set
    bool driverFile;
    uint32_t expected;
};

TEST(StartupChecks, DiagnosesWhyTheDriverCannotBeOpened) {
    // The cases follow an order of decisions. Without the machine key the answer is to restart,
    // even with the driver file there. A recorded driver build of 2600 while "6000" is running
    // asks for the update. Whatever is left depends on the file alone: 2600 on "3790" with the
    // file present gives "not communicating", and a recorded 0 on "6000" without the file gives
    // "not found". A running build that is no number, "60x0", also falls through to the file.
    const DiagnosisCase cases[] = {
        {"no machine settings key", false, std::nullopt, nullptr, true, kMsgRestartFirst},
        {"driver file present", true, std::nullopt, nullptr, true, kMsgDriverNotCommunicating},
        {"driver file missing", true, std::nullopt, nullptr, false, kMsgDriverNotFound},
        {"old driver on build 6000", true, 2600u, "6000", true, kMsgVistaDriverUpdate},
        {"driver built for 6000 on 6000", true, 6000u, "6000", false, kMsgDriverNotFound},
        {"old driver on another build", true, 2600u, "3790", true, kMsgDriverNotCommunicating},
        {"no build recorded on 6000", true, 0u, "6000", false, kMsgDriverNotFound},
        {"unreadable running build", true, 2600u, "60x0", true, kMsgDriverNotCommunicating},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reg = makeMemoryRegistry();
        if (c.machineKey) {
            ASSERT_EQ(reg->createKey(RegRoot::LocalMachine, kMachineSettings), RegStatus::Ok);
        }
        if (c.driverBuild) {
            ASSERT_EQ(reg->createKey(RegRoot::LocalMachine, kDriverService), RegStatus::Ok);
            ASSERT_EQ(writeDword(*reg, RegRoot::LocalMachine, kDriverService, "Build", *c.driverBuild),
                      RegStatus::Ok);
        }
        if (c.runningBuild) {
            ASSERT_EQ(reg->createKey(RegRoot::LocalMachine, kCurrentVersion), RegStatus::Ok);
            ASSERT_EQ(writeString(*reg, RegRoot::LocalMachine, kCurrentVersion, "CurrentBuildNumber",
                                  c.runningBuild),
                      RegStatus::Ok);
        }
        std::string asked;
        const uint32_t message = diagnoseMissingDevice(*reg, [&](const std::string& path) {
            asked = path;
            return c.driverFile;
        });
        EXPECT_EQ(message, c.expected);
        // Only these two messages depend on the driver file, so only for them must the callback
        // have been asked, and about this exact path. The other two can be settled without it,
        // which leaves asked empty.
        if (message == kMsgDriverNotFound || message == kMsgDriverNotCommunicating) {
            EXPECT_EQ(asked, "C:\\Windows\\system32\\drivers\\nvlhv6.sys");
        }
    }
}

TEST(StartupChecks, PendingRestartIsTheRunOnceValue) {
    auto reg = makeMemoryRegistry();
    const char* runOnce = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    EXPECT_FALSE(installationPendingRestart(*reg));
    ASSERT_EQ(reg->createKey(RegRoot::LocalMachine, runOnce), RegStatus::Ok);
    ASSERT_EQ(writeString(*reg, RegRoot::LocalMachine, runOnce, "Other", "x"), RegStatus::Ok);
    EXPECT_FALSE(installationPendingRestart(*reg));
    // The name of the value decides: neither the missing key nor a key holding only "Other"
    // counted as pending. The lower-case spelling has to be found as well.
    ASSERT_EQ(writeString(*reg, RegRoot::LocalMachine, runOnce, "halvane 6.0", "C:\\setup.exe"),
              RegStatus::Ok);
    EXPECT_TRUE(installationPendingRestart(*reg));
}

} // namespace
} // namespace hv

namespace hv {
namespace {

constexpr char kHelperKey[] = "CLSID\\{031B673A-3F92-4a63-96F9-A6B0402EF3B1}\\LocalServer32";
constexpr char kIisKey[] = "SYSTEM\\CurrentControlSet\\Services\\IISADMIN";

class OwnComponents : public test::RulesMachine {
protected:
    // Sets up both halves of an installed web server, the program file and the service key whose
    // ImagePath points to it.
    void installWebServer() {
        putFile("Windows/system32/inetsrv/inetinfo.exe");
        ASSERT_EQ(reg().createKey(RegRoot::LocalMachine, kIisKey), RegStatus::Ok);
        ASSERT_EQ(writeString(reg(), RegRoot::LocalMachine, kIisKey, "ImagePath",
                              "C:\\Windows\\system32\\inetsrv\\inetinfo.exe"),
                  RegStatus::Ok);
    }
    // Stores the text just as given, quotes included, so that removing them is left to
    // ownComponentPaths.
    void registerHelper(const std::string& value) {
        ASSERT_EQ(reg().createKey(RegRoot::ClassesRoot, kHelperKey), RegStatus::Ok);
        ASSERT_EQ(writeString(reg(), RegRoot::ClassesRoot, kHelperKey, "", value), RegStatus::Ok);
    }
};

TEST_F(OwnComponents, EightSlotsInLongAndShortFormOnlyForWhatIsFound) {
    const std::string own = putFile("Program Files/Halvane Firewall/HV6.exe");
    auto slots = ownComponentPaths(reg(), "");
    // The list keeps its length whatever is found, with an empty string for what is not, so a
    // position identifies a component. Slots come in pairs, the long path at the even index and
    // the short one after it: the program itself at 0 and 1, the service at 2 and 3, the web
    // server from 4 and its helper from 6.
    ASSERT_EQ(slots.size(), 8u);
    for (const auto& s : slots)
        EXPECT_TRUE(s.empty()) << s;

    slots = ownComponentPaths(reg(), own);
    EXPECT_EQ(slots[0], own);
    // A name too long for the 8.3 form is cut to its first six letters, without the space, and
    // "~1" is added: "Program Files" gives PROGRA~1 and "Halvane Firewall" gives HALVAN~1. HV6.exe
    // already fits and is only put in upper case.
    EXPECT_EQ(slots[1], "C:\\PROGRA~1\\HALVAN~1\\HV6.EXE");
    for (size_t i = 2; i < 8; ++i)
        EXPECT_TRUE(slots[i].empty()) << i;

    // The service is found on the search path.
    putFile("Windows/system32/hvsvc.exe");
    slots = ownComponentPaths(reg(), own);
    EXPECT_EQ(slots[2], "C:\\Windows\\system32\\hvsvc.exe");
    EXPECT_EQ(slots[3], "C:\\WINDOWS\\SYSTEM32\\HVSVC.EXE");

    // The web server alone is not enough: its helper's server key must open too.
    installWebServer();
    slots = ownComponentPaths(reg(), own);
    for (size_t i = 4; i < 8; ++i)
        EXPECT_TRUE(slots[i].empty()) << i;

    putFile("Program Files/Web Helper/helper.exe");
    registerHelper("\"C:\\Program Files\\Web Helper\\helper.exe\"");
    // The web server's slot is filled only now, although its file and service key were there at
    // the previous call.
    slots = ownComponentPaths(reg(), own);
    EXPECT_EQ(slots[4], "C:\\Windows\\system32\\inetsrv\\inetinfo.exe");
    EXPECT_EQ(slots[6], "C:\\Program Files\\Web Helper\\helper.exe") << "double quotes are removed";
    EXPECT_EQ(slots[7], "C:\\PROGRA~1\\WEBHEL~1\\HELPER.EXE");
}

TEST_F(OwnComponents, OwnRuleSetIsMadeOnceStoredAndPushed) {
    test::FakeDriver driver;
    test::FakeHost host;
    CHVManager manager(reg(), driver, host);
    manager.LoadAll();
    const std::string own = putFile("Program Files/Halvane/HV6.exe");
    // Counted after LoadAll, so that pushes made while loading are not credited to the new rule.
    const size_t rulePushes = driver.count(ioctl::SetRuleTable);

    ASSERT_TRUE(ensureOwnProgramRule(reg(), manager, own));
    CHVApp* app = manager.Apps().FindApp(own);
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(app->m_rules.size(), 1u);
    const CHVAppResource& rule = *app->m_rules[0];
    EXPECT_EQ(rule.m_name, "Primary HTTP Connection");
    // The rule is narrow: protocol 6 is TCP, the local port may be anything from 1024 to 65535,
    // and the remote port is 80 alone.
    EXPECT_EQ(rule.m_protocol, 6);
    EXPECT_EQ(rule.m_localPortLow, 1024);
    EXPECT_EQ(rule.m_localPortHigh, 65535);
    EXPECT_EQ(rule.m_remotePortLow, 80);
    EXPECT_EQ(rule.m_remotePortHigh, 80);
    EXPECT_EQ(rule.m_flags, 0x3FEu);
    EXPECT_GT(driver.count(ioctl::SetRuleTable), rulePushes);
    // Stored at once, with the identity of its file.
    CHVApps stored;
    // Loads into a separate list, because the manager's own copy would hold the rule even if it
    // had never been stored.
    ASSERT_TRUE(LoadRuleBase(reg(), stored));
    ASSERT_NE(stored.FindApp(own), nullptr);
    EXPECT_EQ(stored.FindApp(own)->m_rules.size(), 1u);
    CHVApp probe(own);
    EXPECT_TRUE(readFileIdentity(reg(), probe, RuleBaseInfoKey()));

    // A rule set that exists, whatever the user made of it, is left alone.
    app->ClearRules();
    // What counts is that the program has an entry, not that the entry has rules. Testing for an
    // empty rule list instead would bring back a rule the user had deleted.
    EXPECT_FALSE(ensureOwnProgramRule(reg(), manager, own));
    EXPECT_TRUE(app->m_rules.empty());
    // Without a path there is no program to make a rule for, and the call reports that it made
    // none.
    EXPECT_FALSE(ensureOwnProgramRule(reg(), manager, ""));
}

// Records every question and answers as told.
class ScriptedQuestion : public ChangedApplicationQuestion {
public:
    explicit ScriptedQuestion(bool answer) : m_answer(answer) {}
    // True accepts the changed file. The recorded paths let a test tell a change that was asked
    // about once from one that is asked about again.
    bool Ask(CHVApp& app) override {
        asked.push_back(app.m_path);
        return m_answer;
    }
    std::vector<std::string> asked;

private:
    bool m_answer;
};

class IntegrityPass : public test::RulesMachine {
protected:
    IntegrityPass() : m_table(reg(), m_driver, sources()) {}

    // Called from the constructor's initializer list while m_table is being built, so it may use
    // only the base class and the members declared before m_table.
    PermissionSources sources() {
        PermissionSources s;
        s.apps = &m_apps;
        s.parents = &m_parents;
        s.iniPath = m_xdg.root().file("no-dhv.ini");
        s.ownPath = "C:\\Program Files\\Halvane\\HV6.exe";
        return s;
    }

    // Changes the file's size, which its recorded identity no longer matches.
    void change(const std::string& relative) { putFile(relative, "a longer content than before"); }

    bool monitorHas(const std::string& path) const { return m_table.FindPermissionEntry(path).has_value(); }

    // The order of these members matters. The table is built from the driver and from sources(),
    // which hands out the addresses of m_apps and m_parents, so all three have to be declared
    // ahead of it. They are also destroyed after it.
    test::FakeDriver m_driver;
    CHVApps m_apps;
    ParentDecisions m_parents;
    CPermissionTable m_table;
    std::string m_infoKey = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\AppsInfo";
};

TEST_F(IntegrityPass, PermissionListDropsGoneFilesAndAsksAboutChangedOnes) {
    ASSERT_NE(m_table.CreatePermissionBlock(), nullptr);
    const std::string kept = putFile("Apps/kept.exe");
    const std::string changed = putFile("Apps/changed.exe");
    const std::string script = putFile("Apps/run.cmd");
    const std::string installed = putFile("Apps/installed.exe");
    // Programs without an extension are listed as "...\tool.exe", which names no file of theirs.
    const std::string native = putFile("Apps/tool");
    const std::string goneNative = "C:\\Apps\\vanished";
    const std::string gone = "C:\\Apps\\gone.exe";
    const std::string goneScript = "C:\\Apps\\old.vbs";
    const std::string goneTemp = "C:\\Temp\\x.tmp";
    // The same missing program, gone, is put in both lists on purpose, because they treat it
    // differently: the exec list drops it and the monitor list keeps it.
    for (const auto& path : {kept, changed, script, gone, goneScript, goneTemp})
        ASSERT_TRUE(m_table.SetPermission(path, 0, kPermAllowed));
    for (const auto& path : {installed, native, goneNative, gone})
        ASSERT_TRUE(m_table.SetExecFlag(path, kExecAllowed));
    // Identities recorded earlier, one of them for a script whose file has gone since.
    for (const auto& path : {kept, changed, goneScript}) {
        // Identities are filed under permissionKey(path), not under the path as it was listed.
        // Reading one back, or comparing a path that was asked about, needs the same conversion.
        CHVApp app(permissionKey(path));
        recordFileIdentity(reg(), app, m_infoKey);
    }
    // Has to come after the identities are recorded; otherwise the new size would be the recorded
    // one and nothing would look changed.
    change("Apps/changed.exe");

    ScriptedQuestion refuse(false);
    int pushes = 0;
    const auto result = checkPermissionList(reg(), m_table, m_infoKey, refuse, [&] { ++pushes; });
    // The two are goneNative and gone, the only exec entries without a file behind them.
    EXPECT_EQ(result.execDropped, 2);
    EXPECT_TRUE(m_table.FindExecEntry(installed).has_value());
    EXPECT_TRUE(m_table.FindExecEntry(native).has_value()) << "its file exists without the \".exe\"";
    EXPECT_FALSE(m_table.FindExecEntry(goneNative).has_value());
    EXPECT_FALSE(m_table.FindExecEntry(gone).has_value());

    // One question for six monitor entries: kept still matches its identity, script has none
    // recorded to differ from, and the other three have no file to compare.
    EXPECT_EQ(refuse.asked, std::vector<std::string>{permissionKey(changed)});
    EXPECT_FALSE(monitorHas(changed)) << "a change the user does not accept drops the entry";
    EXPECT_FALSE(monitorHas(goneScript));
    EXPECT_FALSE(monitorHas(goneTemp));
    EXPECT_TRUE(monitorHas(kept));
    EXPECT_TRUE(monitorHas(script)) << "a script whose file exists is checked like any other entry";
    EXPECT_TRUE(monitorHas(gone)) << "an ordinary program is not dropped for a missing file";
    // Counts the refused change together with the script and the temporary file that are gone.
    EXPECT_EQ(result.monitorDropped, 3);
    // The callback belongs to accepted changes. Dropping entries, five of them over both lists,
    // does not call it.
    EXPECT_EQ(pushes, 0);
    // The gone script's identity went with it; the script that exists got one.
    CHVApp goneApp(permissionKey(goneScript)), scriptApp(permissionKey(script));
    EXPECT_FALSE(readFileIdentity(reg(), goneApp, m_infoKey));
    EXPECT_TRUE(readFileIdentity(reg(), scriptApp, m_infoKey));
}

TEST_F(IntegrityPass, AcceptedChangeIsRecordedPushedAndNotAskedAgain) {
    ASSERT_NE(m_table.CreatePermissionBlock(), nullptr);
    const std::string path = putFile("Apps/tool.exe");
    // A denied entry is asked about just as an allowed one is.
    ASSERT_TRUE(m_table.SetPermission(path, 3, kPermDenied));
    CHVApp app(permissionKey(path));
    recordFileIdentity(reg(), app, m_infoKey);
    change("Apps/tool.exe");

    ScriptedQuestion accept(true);
    int pushes = 0;
    auto result = checkPermissionList(reg(), m_table, m_infoKey, accept, [&] { ++pushes; });
    EXPECT_EQ(result.changesKept, 1);
    EXPECT_EQ(pushes, 1);
    EXPECT_TRUE(monitorHas(path));
    // Accepting stored the new identity, so the second pass finds a match. changesKept starts from
    // zero in each call, while the question object has counted over both.
    result = checkPermissionList(reg(), m_table, m_infoKey, accept, [&] { ++pushes; });
    EXPECT_EQ(result.changesKept, 0);
    EXPECT_EQ(accept.asked.size(), 1u);
}

TEST_F(IntegrityPass, WithoutABlockThePassDoesNothing) {
    ScriptedQuestion accept(true);
    // No change can be accepted here, so an empty callback will do. The pass has to return zero
    // counts, not fail, when CreatePermissionBlock was never called.
    const auto result = checkPermissionList(reg(), m_table, m_infoKey, accept, {});
    EXPECT_EQ(result.execDropped + result.monitorDropped + result.changesKept, 0);
}

TEST_F(IntegrityPass, RuleBaseChangesGoThroughTheQuestion) {
    const std::string path = putFile("Apps/browser.exe");
    CHVApp* app = m_apps.AddNewApp(path);
    // No file was put down for this entry and no identity recorded; the list of questions below
    // shows that it is passed over.
    m_apps.AddNewApp(std::string(kSystemServicesKey));
    recordFileIdentity(reg(), *app, m_infoKey);
    change("Apps/browser.exe");

    ScriptedQuestion refuse(false);
    // The result counts accepted changes, so a refusal gives 0. Unlike in the permission list, the
    // refused entry stays, with its old identity, which is why the next pass can ask about it
    // again.
    EXPECT_EQ(checkRuleBase(reg(), m_apps, m_infoKey, refuse, {}), 0);
    EXPECT_EQ(refuse.asked, std::vector<std::string>{path});
    // Not accepted: asked again next time.
    ScriptedQuestion accept(true);
    int pushes = 0;
    EXPECT_EQ(checkRuleBase(reg(), m_apps, m_infoKey, accept, [&] { ++pushes; }), 1);
    EXPECT_EQ(pushes, 1);
    // Acceptance replaced the identity, so nothing differs any more and the callback is not
    // needed.
    EXPECT_EQ(checkRuleBase(reg(), m_apps, m_infoKey, accept, {}), 0);
}

TEST(TransientPermissionPaths, ScriptsAndTemporaryFilesOnly) {
    // The permission list check drops entries of the transient kind once their file is gone, and
    // keeps ordinary programs. An .exe can be transient too, as orvik.exe and cmd.exe are, but the
    // name has to match as a whole: notorvik.exe ends in the same letters and is not taken. A bare
    // "system", without folder or extension, is not transient either.
    const std::pair<const char*, bool> cases[] = {
        {"c:\\scripts\\run.bat", true},
        {"c:\\x\\a.wsf", true},
        {"c:\\x\\a.jse", true},
        {"c:\\users\\me\\temp\\setup.tmp", true},
        {"c:\\tools\\orvik.exe", true},
        {"c:\\windows\\system32\\cmd.exe", true},
        {"c:\\program files\\app\\app.exe", false},
        {"c:\\tools\\notorvik.exe", false},
        {"system", false},
    };
    for (const auto& [path, transient] : cases)
        EXPECT_EQ(isTransientPermissionPath(path), transient) << path;
}

} // namespace
} // namespace hv
