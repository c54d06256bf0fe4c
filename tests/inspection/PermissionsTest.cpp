// The permission table's operations, registry form and defaults.

#include "inspection/Permissions.h"

#include "InspectionMachine.h"
#include "inspection/PermissionStore.h"
#include "platform/AsciiCase.h"
#include "rules/RuleBaseStore.h"
#include "settings/GeneralSettings.h"
#include "support/ReadOnlyStore.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// Runs the permission table against an in-memory registry, a temporary defaults file and a device
// that records its calls. Tests seed the registry or the defaults file first, because creating the
// block is what loads them; they then change the table and look at the block, the registry or
// both. Releasing the block saves it, and a second table made on the same registry stands for the
// next start of the program. Values are written as short texts, one character per category.
constexpr char kOwnPath[] = "C:\\Program Files\\Halvane\\HV6.exe";

// '1' is allowed, '0' denied and any other character ask; categories past the end of the text stay
// at ask. "1?0?1" thus sets 0 and 4 to allowed and 2 to denied. The text must not be longer than
// the value array, as the index is not checked.
PermissionValues values(std::string_view text) {
    PermissionValues v;
    v.fill(kPermAsk);
    for (size_t i = 0; i < text.size(); ++i)
        v[i] = text[i] == '1' ? kPermAllowed : text[i] == '0' ? kPermDenied : kPermAsk;
    return v;
}

// Gives the full array whatever the length of the text, which is the form a saved entry has in the
// registry.
std::vector<uint8_t> bytesOf(std::string_view text) {
    const PermissionValues v = values(text);
    return {v.begin(), v.end()};
}

// Copies the values out of the block. The table must still hold its block, and the index must come
// from a successful lookup.
PermissionValues stored(CPermissionTable& table, size_t index) {
    PermissionValues v;
    const auto span = table.Block()->monitorValues(index);
    std::copy(span.begin(), span.end(), v.begin());
    return v;
}

// Tables made in one test share the registry and the recording device, so what the first one saves
// is what the next one loads.
class PermissionsTest : public test::InspectionMachine {
protected:
    // Fills in only the paths a test left empty, then creates the block, which loads the registry
    // and may apply the defaults file. Seeds written after this call are not picked up by the
    // load.
    std::unique_ptr<CPermissionTable> makeTable(PermissionSources sources = {}) {
        if (sources.ownPath.empty())
            sources.ownPath = kOwnPath;
        if (sources.iniPath.empty())
            sources.iniPath = m_files.file("dhv.ini");
        auto table = std::make_unique<CPermissionTable>(reg(), m_device, std::move(sources));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(table->CreatePermissionBlock());
        return table;
    }
};

// The prefix must stand at the start of the line in this exact case. Blanks directly after it are
// skipped, then each character is one category: in " 1 0 1" the inner spaces count as ask, giving
// "1?0?1". Characters past the twentieth are ignored.
TEST(ProcessMonitorLine, CharactersGiveTheCategoryValues) {
    struct Case {
        const char* line;
        const char* expected; // nullptr: no such line
    };
    const Case cases[] = {
        {"Process Monitor 1 0 1", "1?0?1"},
        {"Process Monitor 11111111111111111111", "11111111111111111111"},
        {"Process Monitor\t  0x1  ", "0?1"},
        {"Process Monitor", ""},
        {"Process Monitor 1111111111111111111100000", "11111111111111111111"},
        {"Process Monitor1-0", "1?0"},
        {"process monitor 111", nullptr},
        {" Process Monitor 111", nullptr},
        {"Web=6 A O 1024-65535 80-80 LMH", nullptr},
    };
    for (const Case& c : cases) {
        const auto parsed = parseProcessMonitorLine(c.line);
        // A null expectation means the line is not recognised. An empty one means it is recognised
        // but sets nothing, so all categories are ask.
        if (!c.expected) {
            EXPECT_FALSE(parsed) << c.line;
            continue;
        }
        ASSERT_TRUE(parsed) << c.line;
        EXPECT_EQ(*parsed, values(c.expected)) << c.line;
    }
}

// The writes alternate between 13 and 14 to show that the pair follows from either side. The
// neighbours 12 and 15 must stay at ask.
TEST_F(PermissionsTest, WindowMessageCategoriesAlwaysHoldTheSameValue) {
    auto table = makeTable();
    struct Case {
        uint32_t category;
        uint8_t value;
    };
    for (const Case c :
         {Case{13, kPermAllowed}, Case{14, kPermDenied}, Case{13, kPermAsk}, Case{14, kPermAllowed}}) {
        const auto index = table->SetPermission("C:\\Apps\\Chat.exe", c.category, c.value);
        ASSERT_TRUE(index);
        EXPECT_EQ(table->Block()->monitorValues(*index)[13], c.value) << c.category;
        EXPECT_EQ(table->Block()->monitorValues(*index)[14], c.value) << c.category;
        EXPECT_EQ(table->Block()->monitorValues(*index)[12], kPermAsk);
        EXPECT_EQ(table->Block()->monitorValues(*index)[15], kPermAsk);
    }
}

TEST_F(PermissionsTest, SetPermissionAppendsOnceAndRefusesCategoriesAboveNineteen) {
    auto table = makeTable();
    // Counted from the table instead of taken as zero, so the test depends only on how the count
    // changes.
    const size_t before = table->Block()->monitorCount();
    const auto index = table->SetPermission("C:\\Apps\\Tool.exe", 4, kPermDenied);
    ASSERT_TRUE(index);
    EXPECT_EQ(table->Block()->monitorKey(*index), "c:\\apps\\tool.exe");
    EXPECT_EQ(stored(*table, *index), values("????0"));
    // Another spelling of the same path must find the existing entry and return its index, not
    // append a second one.
    EXPECT_EQ(table->SetPermission("c:\\APPS\\tool.EXE", 0, kPermAllowed), index);
    EXPECT_EQ(table->Block()->monitorCount(), before + 1);
    EXPECT_FALSE(table->SetPermission("C:\\Apps\\Other.exe", 20, kPermAllowed));
    // The category is refused before an entry is appended; otherwise the failed call would leave
    // an entry for Other.exe behind.
    EXPECT_FALSE(table->FindPermissionEntry("C:\\Apps\\Other.exe"));

    EXPECT_TRUE(table->RemovePermissionEntry("C:\\APPS\\TOOL.EXE"));
    EXPECT_FALSE(table->RemovePermissionEntry("C:\\Apps\\Tool.exe"));
    EXPECT_EQ(table->Block()->monitorCount(), before);
}

TEST_F(PermissionsTest, LoadingTakesTheStoredFormsAndSkipsBadValues) {
    const std::string key = kProcessMonitorKey;
    // The unnamed value of the key stands for the system entry. Its three bytes fill the first
    // three categories and the rest become ask.
    setValue(key, "", RegType::Binary, {1, 1, 1});
    setValue(key, "c:/tools/app.exe", RegType::Binary, {0, 1});
    // One byte more than the 20 categories; the value is skipped as a whole, not cut to length.
    setValue(key, "C:\\Tools\\Long.exe", RegType::Binary, std::vector<uint8_t>(21, 1));
    setValue(key, "C:\\Tools\\Text.exe", RegType::Sz, {'1', 0});
    // Empty data is still a valid entry, unlike the text value above it.
    setValue(key, "C:\\Tools\\Empty.exe", RegType::Binary, {});
    // 0x101 has a low byte of 1, and the name lacks both backslashes and extension, so this one
    // value checks the flag, the slashes and the added .exe.
    setValue(kPerm2ExecKey, "c:/tools/run", RegType::Dword, encodeDword(0x101));
    setValue(kPerm2ExecKey, "c:\\tools\\short.exe", RegType::Binary, {1, 0, 0});
    // A name without a folder cannot become an exec entry, so of the three values here only the
    // first is loaded.
    setValue(kPerm2ExecKey, "bare.exe", RegType::Dword, encodeDword(1));

    auto table = makeTable();
    const auto system = table->FindPermissionEntry("System");
    ASSERT_TRUE(system);
    EXPECT_EQ(table->Block()->monitorKey(*system), "system");
    EXPECT_EQ(stored(*table, *system), values("111"));
    const auto slashed = table->FindPermissionEntry("c:\\tools\\app.exe");
    ASSERT_TRUE(slashed);
    EXPECT_EQ(stored(*table, *slashed), values("01"));
    EXPECT_FALSE(table->FindPermissionEntry("c:\\tools\\long.exe"));
    EXPECT_FALSE(table->FindPermissionEntry("c:\\tools\\text.exe"));
    EXPECT_TRUE(table->FindPermissionEntry("c:\\tools\\empty.exe"));

    const auto run = table->FindExecEntry("c:\\tools\\run.exe");
    ASSERT_TRUE(run);
    EXPECT_EQ(table->Block()->execFlag(*run), 1) << "the flag is the value's low byte";
    EXPECT_FALSE(table->FindExecEntry("c:\\tools\\short.exe"));
    EXPECT_EQ(table->Block()->execCount(), 1u);

    // The system entry goes back as the default value, the slashed one under its backslash form.
    ASSERT_TRUE(table->SavePermissions(true));
    EXPECT_EQ(binaryValue(key, ""), bytesOf("111"));
    EXPECT_TRUE(binaryValue(key, "c:\\tools\\app.exe"));
    EXPECT_FALSE(binaryValue(key, "c:/tools/app.exe"));
    EXPECT_FALSE(binaryValue(key, "system"));
}

TEST_F(PermissionsTest, MissingSettingsLoadAsOneAndStoredOnesAreKept) {
    setValue(kProcessMonitorKey, "c:\\a.exe", RegType::Binary, {1});
    {
        auto table = makeTable();
        EXPECT_EQ(table->Block()->piMode(), 1u);
        EXPECT_EQ(table->Block()->detectUnknown(), 1u);
        // The setter returns the mode that was in force before, here the default of 1.
        EXPECT_EQ(table->SetPIMode(2), 1u);
        table->SetDetectUnknown(0);
        // Releasing is what stores both settings; no explicit save comes before it. The scope then
        // ends the first table before the second one loads.
        table->ReleasePermissionBlock();
    }
    auto table = makeTable();
    EXPECT_EQ(table->Block()->piMode(), 2u);
    EXPECT_EQ(table->Block()->detectUnknown(), 0u);
}

// A store that can only be read gives both lists and both settings as saved.
TEST_F(PermissionsTest, AStoreThatCanOnlyBeReadLoadsEverythingSaved) {
    // The callback fills the store while it can still be written; the table later gets it for
    // reading only.
    test::ReadOnlyStore store([](Registry& reg) {
        const struct {
            const char* key;
            const char* name;
            RegType type;
            std::vector<uint8_t> data;
        } saved[] = {
            {kProcessMonitorKey, "c:\\tools\\app.exe", RegType::Binary, bytesOf("10")},
            {kPerm2ExecKey, "c:\\tools\\run.exe", RegType::Dword, encodeDword(1)},
            {kGeneralSettingsKey, "PI Mode", RegType::Dword, encodeDword(2)},
            {kGeneralSettingsKey, "DetectUnknown", RegType::Dword, encodeDword(0)},
        };
        for (const auto& v : saved) {
            ASSERT_EQ(reg.createKey(RegRoot::CurrentUser, v.key), RegStatus::Ok);
            ASSERT_EQ(reg.setValue(RegRoot::CurrentUser, v.key, v.name, v.type, v.data), RegStatus::Ok);
        }
    });
    // Where such a store cannot be set up the test is skipped with the reason given, since that
    // says nothing about the table.
    if (!store.get())
        GTEST_SKIP() << store.skipReason();
    PermissionSources sources;
    sources.ownPath = kOwnPath;
    sources.iniPath = m_files.file("dhv.ini");
    CPermissionTable table(*store.get(), m_device, sources);
    ASSERT_TRUE(table.CreatePermissionBlock());

    const auto app = table.FindPermissionEntry("c:\\tools\\app.exe");
    ASSERT_TRUE(app);
    EXPECT_EQ(stored(table, *app), values("10"));
    EXPECT_TRUE(table.FindExecEntry("c:\\tools\\run.exe"));
    EXPECT_EQ(table.Block()->piMode(), 2u);
    EXPECT_EQ(table.Block()->detectUnknown(), 0u);
}

// Flags 0 and 1 are remembered, 2 and 3 hold only for the current run, and 9 is not a flag and is
// refused. The paths are set without an extension, so they have to be looked up with .exe.
TEST_F(PermissionsTest, RunOnlyExecutionFlagsDoNotSurviveARestart) {
    setValue(kProcessMonitorKey, "c:\\a.exe", RegType::Binary, {1});
    {
        auto table = makeTable();
        for (uint8_t flag = 0; flag <= 3; ++flag)
            ASSERT_TRUE(table->SetExecFlag("c:\\run\\flag" + std::to_string(flag), flag));
        EXPECT_FALSE(table->SetExecFlag("c:\\run\\flag9", 9));
        table->ReleasePermissionBlock();
    }
    auto table = makeTable();
    for (uint8_t flag = 0; flag <= 3; ++flag) {
        const auto index = table->FindExecEntry("c:\\run\\flag" + std::to_string(flag) + ".exe");
        EXPECT_EQ(bool(index), flag < 2) << int(flag);
        if (index) {
            EXPECT_EQ(table->Block()->execFlag(*index), flag);
        }
    }
}

// A decision for this run laid over a remembered one: a full save writes what was remembered, and only
// a newer remembered decision replaces it.
TEST_F(PermissionsTest, RunOnlyExecutionFlagsKeepTheRememberedDecisionBeneath) {
    // Each case plays its flags in one run, saves, and then checks what the next run loads. An
    // empty stored value means that no entry may come back at all, as when the only decision was
    // for one run.
    struct Case {
        const char* name;
        std::vector<uint8_t> flags; // set in this order in one run
        std::optional<uint8_t> stored;
    };
    const Case cases[] = {
        {"blocked, then allowed once", {kExecBlocked, kExecAllowedThisRun}, kExecBlocked},
        {"allowed, then blocked once", {kExecAllowed, kExecBlockedThisRun}, kExecAllowed},
        {"blocked, allowed once twice",
         {kExecBlocked, kExecAllowedThisRun, kExecBlockedThisRun},
         kExecBlocked},
        {"blocked once, then allowed for good", {kExecBlockedThisRun, kExecAllowed}, kExecAllowed},
        {"allowed once, then blocked for good",
         {kExecBlocked, kExecAllowedThisRun, kExecBlocked},
         kExecBlocked},
        {"only once", {kExecAllowedThisRun}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto table = makeTable();
            for (uint8_t flag : c.flags)
                ASSERT_TRUE(table->SetExecFlag("c:\\run\\game", flag));
            // Saved in full while the run-only flag is still on top, the moment at which it could
            // overwrite the remembered flag in the registry. Two run-only flags in a row must not
            // push the remembered one out either.
            ASSERT_TRUE(table->SavePermissions(true));
            table->ReleasePermissionBlock();
        }
        auto table = makeTable();
        const auto index = table->FindExecEntry("c:\\run\\game.exe");
        ASSERT_EQ(bool(index), bool(c.stored));
        if (index) {
            EXPECT_EQ(table->Block()->execFlag(*index), *c.stored);
        }
        // The registry is shared by the cases, so the entry is removed before the next one. A case
        // that left no entry has nothing to remove, and a false result is accepted there.
        ASSERT_TRUE(table->RemoveExecEntry("c:\\run\\game.exe") || !index);
        // Only a full save drops the removed entry from the registry; after a partial one it would
        // load again in the next case.
        ASSERT_TRUE(table->SavePermissions(true));
        table->ReleasePermissionBlock();
    }
}

TEST_F(PermissionsTest, PartialSavesKeepRemovedEntriesAndFullSavesDropThem) {
    setValue(kProcessMonitorKey, "c:\\a.exe", RegType::Binary, {1});
    setValue(kProcessMonitorKey, "c:\\b.exe", RegType::Binary, {1});
    auto table = makeTable();
    // The entry leaves the table at once but stays in the registry until a full save, so after a
    // partial save it would be back at the next start.
    ASSERT_TRUE(table->RemovePermissionEntry("c:\\a.exe"));
    table->SetPermission("c:\\b.exe", 2, kPermDenied);
    ASSERT_TRUE(table->SavePermissions(false));
    EXPECT_TRUE(binaryValue(kProcessMonitorKey, "c:\\a.exe"));
    // The seed held a single byte, so finding category 2 at index 2 shows that the partial save
    // wrote the changed entry out in its longer form.
    EXPECT_EQ((*binaryValue(kProcessMonitorKey, "c:\\b.exe"))[2], kPermDenied);
    ASSERT_TRUE(table->SavePermissions(true));
    EXPECT_FALSE(binaryValue(kProcessMonitorKey, "c:\\a.exe"));
    EXPECT_TRUE(binaryValue(kProcessMonitorKey, "c:\\b.exe"));
}

TEST_F(PermissionsTest, DefaultsApplyTheLastLineOfEachSectionAndTheProgramMayDoEverything) {
    // The file is put on the drive before the defaults are read; the section for missing.exe,
    // which has no file, produces no entry.
    const std::string notepad = putFile("Windows/notepad.exe");
    writeIni("[SYSTEM]\nProcess Monitor 0000\n"
             "[" +
             notepad +
             "]\nProcess Monitor 0\nProcess Monitor 1 0 1\nWeb=6 A O 1024-65535 80-80 LMH\n"
             "[" +
             std::string(kOwnPath) +
             "]\nProcess Monitor 00000000000000000000\n"
             "[missing.exe]\nProcess Monitor 1\n");
    auto table = makeTable();
    // The SYSTEM section goes to an entry whose name begins with a space; it is a different entry
    // from the one called system.
    const auto services = table->FindPermissionEntry(" System services");
    ASSERT_TRUE(services);
    EXPECT_EQ(stored(*table, *services), values("0000"));
    const auto np = table->FindPermissionEntry(notepad);
    ASSERT_TRUE(np);
    // The second Process Monitor line replaces the first outright, and the Web line after it is
    // passed over.
    EXPECT_EQ(stored(*table, *np), values("1?0?1"));
    const auto own = table->FindPermissionEntry(kOwnPath);
    ASSERT_TRUE(own);
    // The section for the program's own path asks for twenty denials, yet the entry ends up
    // allowed throughout: the program's own rights win over the file.
    EXPECT_EQ(stored(*table, *own), values("11111111111111111111"));
    // System services, notepad and the program itself; nothing was made for missing.exe.
    EXPECT_EQ(table->Block()->monitorCount(), 3u);
    // Everything the defaults made is saved at once.
    EXPECT_TRUE(binaryValue(kProcessMonitorKey, " system services"));
    EXPECT_TRUE(binaryValue(kProcessMonitorKey, toLowerAscii(notepad)));

    // The execution defaults: every resolved section but SYSTEM may run.
    EXPECT_EQ(table->Block()->execCount(), 1u);
    // Notepad is the only exec entry and so has index 0. The program's own section gave a monitor
    // entry but none here.
    EXPECT_EQ(table->FindExecEntry(notepad), 0u);
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, kPerm2ExecKey, toLowerAscii(notepad)), 1u);
}

TEST_F(PermissionsTest, DefaultsForOneApplicationLeaveTheOthers) {
    const std::string a = putFile("Apps/a.exe");
    const std::string b = putFile("Apps/b.exe");
    writeIni("[" + a + "]\nProcess Monitor 1\n[" + b + "]\nProcess Monitor 1\n");
    auto table = makeTable();
    table->SetPermission(a, 5, kPermDenied);
    table->SetPermission(b, 5, kPermDenied);
    // The path is passed in upper case to show that the choice of the section ignores case.
    ASSERT_TRUE(table->ApplyPermissionDefaults(toUpperAscii(a)));
    EXPECT_EQ(stored(*table, *table->FindPermissionEntry(a)), values("1"));
    EXPECT_EQ(stored(*table, *table->FindPermissionEntry(b)), values("1????0"));
}

// No defaults file is written here. Both calls must report failure before they clear or save
// anything, or a missing file would wipe the user's decisions; the stored flag of 0 has to remain
// 0.
TEST_F(PermissionsTest, AMissingDefaultsFileChangesAndSavesNothing) {
    setValue(kProcessMonitorKey, "c:\\a.exe", RegType::Binary, {1});
    setValue(kPerm2ExecKey, "c:\\a.exe", RegType::Dword, encodeDword(0));
    auto table = makeTable();
    EXPECT_FALSE(table->ApplyPermissionDefaults());
    EXPECT_FALSE(table->ApplyExecutionDefaults());
    EXPECT_TRUE(table->FindPermissionEntry("c:\\a.exe"));
    EXPECT_TRUE(table->FindExecEntry("c:\\a.exe"));
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, kPerm2ExecKey, "c:\\a.exe"), 0u);
}

TEST_F(PermissionsTest, SysWow64DefaultsAreStoredUnderTheirNativePaths) {
    // Must be set before the table is made, because the defaults are applied, and their paths
    // converted, while the block is created.
    setWow64ForTesting(true);
    struct Case {
        const char* file;
        const char* key;
    };
    // SysWOW64 becomes system32, with folders below it kept, except for explorer.exe, which lies
    // in the Windows folder itself. The last case only has the word inside a file name, so its
    // path stays as it is.
    const Case cases[] = {
        {"Windows/SysWOW64/notepad.exe", "c:\\windows\\system32\\notepad.exe"},
        {"Windows/SysWOW64/explorer.exe", "c:\\windows\\explorer.exe"},
        {"Windows/SysWOW64/drivers/x.exe", "c:\\windows\\system32\\drivers\\x.exe"},
        {"Apps/syswow64tool.exe", "c:\\apps\\syswow64tool.exe"},
    };
    std::string ini;
    for (const Case& c : cases)
        ini += "[" + putFile(c.file) + "]\nProcess Monitor 1\n";
    writeIni(ini);
    auto table = makeTable();
    for (const Case& c : cases) {
        const auto index = table->FindPermissionEntry(c.key);
        ASSERT_TRUE(index) << c.key;
        EXPECT_EQ(table->Block()->monitorKey(*index), c.key);
        EXPECT_TRUE(table->FindExecEntry(c.key)) << c.key;
    }
}

TEST_F(PermissionsTest, KnownApplicationsAndSmartPass) {
    CHVApps apps;
    apps.AddNewApp("C:\\Apps\\Ruled.exe");
    // A parent counts as known only with the allowed decision; being listed with 0 is not enough.
    ParentDecisions parents{{"c:\\apps\\parent.exe", kParentAllowed}, {"c:\\apps\\deniedparent.exe", 0}};
    bool training = false;
    PermissionSources sources;
    // The table gets pointers, so both objects are declared ahead of it and outlive it.
    sources.apps = &apps;
    sources.parents = &parents;
    // Captured by reference, so the flag can be flipped below and the same table sees the new
    // state at its next question.
    sources.quarantineTraining = [&] { return training; };
    // The two stored entries differ only in the last character given. Having an entry is therefore
    // not what makes an application known; the allowed value in that category is.
    setValue(kProcessMonitorKey, "c:\\apps\\trusted.exe", RegType::Binary, bytesOf("??????????????????1"));
    setValue(kProcessMonitorKey, "c:\\apps\\denied.exe", RegType::Binary, bytesOf("??????????????????0"));
    auto table = makeTable(sources);

    struct Case {
        const char* path;
        bool known;
    };
    const Case cases[] = {
        {"c:\\apps\\ruled.exe", true},         {"C:\\APPS\\PARENT.EXE", true},
        {"c:\\apps\\deniedparent.exe", false}, {"c:\\apps\\trusted.exe", true},
        {"c:\\apps\\denied.exe", false},       {"c:\\apps\\stranger.exe", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table->IsKnownApplication(c.path), c.known) << c.path;
        // With the default mode of 1 and training off, the answer is just the opposite of being
        // known.
        EXPECT_EQ(table->SmartPassApplies(c.path), !c.known) << c.path;
    }
    training = true;
    EXPECT_FALSE(table->SmartPassApplies("c:\\apps\\stranger.exe"));
    // Switched off again, so that in the loop below the mode alone can be the cause of the
    // refusal.
    training = false;
    for (uint32_t mode : {0u, 2u}) {
        table->SetPIMode(mode);
        EXPECT_FALSE(table->SmartPassApplies("c:\\apps\\stranger.exe")) << mode;
    }
}

TEST_F(PermissionsTest, SharingHandsTheDescriptorOverAndReleaseWithdrawsItAfterSaving) {
    auto table = makeTable();
    // Read now, because the block is gone after the release and its descriptor could no longer be
    // asked for.
    const int fd = table->Block()->descriptor();
    ASSERT_TRUE(table->SharePermissionBlock());
    // Changed after sharing: it reaches the registry through the release, and it sends no request
    // of its own, so the device still records two calls.
    table->SetPermission("c:\\late.exe", 1, kPermAllowed);
    table->ReleasePermissionBlock();
    ASSERT_EQ(m_device.calls.size(), 2u);
    EXPECT_EQ(m_device.calls[0].code, ioctl::SharePermissions);
    EXPECT_EQ(m_device.calls[0].descriptor, fd);
    EXPECT_EQ(m_device.calls[1].code, ioctl::SharePermissions);
    // A descriptor of -1 with the same request code is the withdrawal.
    EXPECT_EQ(m_device.calls[1].descriptor, -1);
    EXPECT_TRUE(binaryValue(kProcessMonitorKey, "c:\\late.exe"));
    EXPECT_FALSE(table->Block());
    // Without a block the call returns no index and does not crash or create a new block.
    EXPECT_FALSE(table->SetPermission("c:\\after.exe", 1, kPermAllowed));
}

// The third text wins if it is not empty, then the first, and only then the second, which is a
// command line. From that the quoted part is taken; without quotes the whole text is returned,
// arguments included.
TEST_F(PermissionsTest, ProcessStartPathsComeFromTheItemTexts) {
    // A real file with capitals in its name: the last case passes its path in lower case and
    // expects the spelling on disk back.
    const std::string tool = putFile("Tools/Tool.exe");
    struct Case {
        const char* first;
        std::string second;
        const char* third;
        std::string expected;
    };
    const Case cases[] = {
        {"c:\\first.exe", "\"c:\\cmd.exe\" x", "c:\\third.exe", "c:\\third.exe"},
        {"c:\\first.exe", "\"c:\\cmd.exe\" x", "", "c:\\first.exe"},
        {"", "\"c:\\program files\\cmd.exe\" -x \"y\"", "", "c:\\program files\\cmd.exe"},
        {"", "c:\\plain.exe -x", "", "c:\\plain.exe -x"},
        {"", "\"" + toLowerAscii(tool) + "\" /run", "", tool},
    };
    for (const Case& c : cases)
        EXPECT_EQ(processStartPath(reg(), c.first, c.second, c.third), c.expected) << c.second;
}

} // namespace
} // namespace hv
