// The quarantine: refusals recorded once and written at once, reload, whole saves and the training
// window.

#include "inspection/Quarantine.h"

#include "InspectionMachine.h"
#include "inspection/PermissionStore.h"
#include "rules/RuleStore.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

constexpr int64_t kNow = 1'700'000'000;

// Each test gets its own registry and an already loaded quarantine. Tests either drive
// m_quarantine and read the registry back, or prepare the registry and reload.
class QuarantineTest : public test::InspectionMachine {
protected:
    // The clock handed to the settings stands still at kNow, so results that depend on the time
    // can be checked to the second.
    QuarantineTest() : m_settings([] { return kNow; }), m_quarantine(reg(), m_settings) {
        m_quarantine.ReloadQuarantine();
    }

    std::string key(const char* sub) const { return std::string(kQuarantineRoot) + sub; }

    // Reads the registry rather than the table in memory, so a match proves that the entry was
    // written. The stored value holds one byte per category, indexed by its number; a missing
    // value, or one too short to reach the category, gives nullopt instead of a read past the end.
    std::optional<uint8_t> storedValue(const std::string& path, uint32_t category) {
        const auto data = binaryValue(key(kProcessMonitorSubKey), path);
        if (!data || data->size() <= category)
            return std::nullopt;
        return (*data)[category];
    }

    // Ports, addresses and protocol are fixed, so two packets with the same kind and paths are
    // duplicates to the quarantine. Tests vary just the kind, the application and its parent.
    CHVPacket packet(uint8_t kind, const std::string& app, const std::string& parent = {}) {
        CHVPacket p;
        p.m_kind = kind;
        p.m_appPath = app;
        p.m_parentPath = parent;
        p.m_protocol = 6;
        p.m_initiating = 1;
        p.m_srcAddr = networkByteOrder(0x0A000005);
        p.m_dstAddr = networkByteOrder(0x5DB8D822);
        p.m_srcPort = 49152;
        p.m_dstPort = 80;
        return p;
    }

    // Must stay declared before m_quarantine, which is constructed from it. The quarantine goes on
    // reading this object: changes made here later take effect in its next answer.
    AppSettings m_settings;
    CQuarantine m_quarantine;
};

TEST_F(QuarantineTest, RefusingACategoryTwiceRecordsItOnce) {
    // The path is given in mixed case and looked up in lower case below, because entries are
    // stored under the lower-cased path.
    const RefusalItem hooks{4, "C:\\Apps\\Hooker.exe", 100};
    EXPECT_TRUE(m_quarantine.RecordRefusal(hooks));
    EXPECT_EQ(storedValue("c:\\apps\\hooker.exe", 4), kPermAllowed) << "written at once";
    EXPECT_FALSE(m_quarantine.RecordRefusal(hooks));
    EXPECT_EQ(m_quarantine.Table().monitorCount(), 1u);
    // In the quarantine kPermAllowed marks a recorded category; the neighbouring byte keeps
    // kPermAsk, so just the refused category was touched.
    EXPECT_EQ(storedValue("c:\\apps\\hooker.exe", 3), kPermAsk);

    // Another category of the same application joins its entry.
    EXPECT_TRUE(m_quarantine.RecordRefusal({14, "c:\\apps\\hooker.exe", 100}));
    // Recording 14 marks 13 as well, which is why the later refusal of 13 finds nothing new and
    // returns false.
    EXPECT_EQ(storedValue("c:\\apps\\hooker.exe", 13), kPermAllowed);
    EXPECT_EQ(storedValue("c:\\apps\\hooker.exe", 14), kPermAllowed);
    EXPECT_FALSE(m_quarantine.RecordRefusal({13, "c:\\apps\\hooker.exe", 100}));
    // Category 20 is turned down although nothing was recorded for it: false does not always mean
    // a duplicate.
    EXPECT_FALSE(m_quarantine.RecordRefusal({20, "c:\\apps\\hooker.exe", 100}));
}

TEST_F(QuarantineTest, RefusedExecutablesAreRecordedWithTheExtensionRule) {
    // A refused process start goes to the table of executables, not to the monitor entries. The
    // path is lower-cased and, having no extension, gets ".exe", so "C:\Downloads\Setup" and
    // "c:\downloads\setup.exe" are one entry and the next call returns false.
    EXPECT_TRUE(m_quarantine.RecordRefusal({kProcessStartType, "C:\\Downloads\\Setup", 7}));
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, key(kPerm2ExecSubKey), "c:\\downloads\\setup.exe"), 1u);
    EXPECT_FALSE(m_quarantine.RecordRefusal({kProcessStartType, "c:\\downloads\\setup.exe", 7}));
    EXPECT_FALSE(m_quarantine.RecordRefusal({kProcessStartType, "setup.exe", 7})) << "no full path";
    EXPECT_EQ(m_quarantine.Table().execCount(), 1u);
}

TEST_F(QuarantineTest, ParentUsesAndNetworkAccessesAreRecordedOnce) {
    ZoneSettings zones;
    // The use of the parent is what is refused: its path is kept, for both parent kinds.
    EXPECT_TRUE(m_quarantine.RecordNetworkRefusal(
        packet(kParentProcessKind, "C:\\Apps\\Child.exe", "C:\\Apps\\Launcher.exe"), zones));
    EXPECT_EQ(readDword(reg(), RegRoot::CurrentUser, key("AppsParent"), "c:\\apps\\launcher.exe"), 2u);
    EXPECT_FALSE(
        readDword(reg(), RegRoot::CurrentUser, key("AppsParent"), "c:\\apps\\child.exe").has_value());
    // The child and the kind both differ from the first packet, yet nothing new is recorded: the
    // parent's path alone identifies the entry.
    EXPECT_FALSE(m_quarantine.RecordNetworkRefusal(
        packet(kRestrictedParentKind, "C:\\Apps\\Other.exe", "c:\\apps\\launcher.exe"), zones));
    EXPECT_TRUE(m_quarantine.RecordNetworkRefusal(
        packet(kRestrictedParentKind, "C:\\Apps\\Other.exe", "c:\\apps\\shell.exe"), zones));
    EXPECT_FALSE(m_quarantine.RecordNetworkRefusal(packet(kParentProcessKind, "C:\\Apps\\Child.exe"), zones))
        << "no parent known";

    // A packet of kind 1 is kept as a rule of its application, not as a parent. The repeat adds no
    // second rule, which the total of 1 below confirms.
    EXPECT_TRUE(m_quarantine.RecordNetworkRefusal(packet(1, "C:\\Apps\\Browser.exe"), zones));
    EXPECT_FALSE(m_quarantine.RecordNetworkRefusal(packet(1, "C:\\Apps\\Browser.exe"), zones));
    CHVApps stored;
    // Loads the stored applications into a separate object, so the check does not lean on what the
    // quarantine holds in memory.
    ASSERT_TRUE(loadApps(reg(), stored, key("Applications"), key("AppsInfo")));
    ASSERT_TRUE(stored.FindApp("C:\\Apps\\Browser.exe"));
    EXPECT_EQ(stored.TotalRuleCount(), 1);
}

TEST_F(QuarantineTest, EverythingComesBackAfterAReload) {
    ZoneSettings zones;
    // One entry of each sort, so that the reload has to bring back monitor entries, an executable,
    // a parent and an application with its rule.
    m_quarantine.RecordRefusal({4, "c:\\apps\\a.exe", 1});
    m_quarantine.RecordRefusal({kProcessStartType, "c:\\apps\\b.exe", 2});
    // This name has no path and is still accepted, unlike a bare executable name. It is found
    // later as "system", in lower case.
    m_quarantine.RecordRefusal({7, "System", 4});
    m_quarantine.RecordNetworkRefusal(packet(kParentProcessKind, "c:\\apps\\c.exe", "c:\\apps\\p.exe"),
                                      zones);
    m_quarantine.RecordNetworkRefusal(packet(1, "c:\\apps\\net.exe"), zones);
    ASSERT_TRUE(m_quarantine.SaveQuarantine());
    EXPECT_TRUE(binaryValue(key(kProcessMonitorSubKey), "")) << "the system entry is the default value";

    // A second quarantine over the same registry shares no tables with the first, so whatever it
    // finds came from storage.
    CQuarantine again(reg(), m_settings);
    again.ReloadQuarantine();
    EXPECT_EQ(again.Table().monitorValues(*again.Table().findMonitor("c:\\apps\\a.exe"))[4], kPermAllowed);
    EXPECT_EQ(again.Table().monitorValues(*again.Table().findMonitor("system"))[7], kPermAllowed);
    EXPECT_TRUE(again.Table().findExec("c:\\apps\\b.exe"));
    EXPECT_EQ(again.Parents()["c:\\apps\\p.exe"], kParentQuarantined);
    EXPECT_TRUE(again.Apps().FindApp("c:\\apps\\net.exe"));
}

TEST_F(QuarantineTest, ReleasedEntriesDisappearWithTheNextSave) {
    m_quarantine.RecordRefusal({4, "c:\\apps\\a.exe", 1});
    m_quarantine.RecordRefusal({kProcessStartType, "c:\\apps\\b.exe", 2});
    // Removal by index changes the table in memory; index 0 is the sole entry of each table here.
    // RecordRefusal has already written both values, so the save must delete stored values that
    // have left the table, not just write those that remain.
    m_quarantine.Table().removeMonitor(0);
    m_quarantine.Table().removeExec(0);
    ASSERT_TRUE(m_quarantine.SaveQuarantine());
    EXPECT_TRUE(valueNames(key(kProcessMonitorSubKey)).empty());
    EXPECT_TRUE(valueNames(key(kPerm2ExecSubKey)).empty());
}

TEST_F(QuarantineTest, UnresolvableBareNamesAreDroppedOnLoading) {
    // Written straight to the registry, past the checks of RecordRefusal, to give the loader one
    // name without a path, one good entry and one value of the wrong type. The good entry has a
    // single byte, so a short value still loads.
    setValue(key(kProcessMonitorSubKey), "nowhere.exe", RegType::Binary, {1});
    setValue(key(kProcessMonitorSubKey), "c:\\apps\\full.exe", RegType::Binary, {1});
    setValue(key(kProcessMonitorSubKey), "c:\\apps\\wrongtype.exe", RegType::Dword, encodeDword(1));
    m_quarantine.ReloadQuarantine();
    EXPECT_FALSE(m_quarantine.Table().findMonitor("nowhere.exe"));
    EXPECT_TRUE(m_quarantine.Table().findMonitor("c:\\apps\\full.exe"));
    EXPECT_FALSE(m_quarantine.Table().findMonitor("c:\\apps\\wrongtype.exe"));
    EXPECT_EQ(m_quarantine.Table().monitorCount(), 1u);
}

TEST_F(QuarantineTest, TrainingWindow) {
    // The window runs from the start up to, but not including, the start plus the days. With 3
    // days, or 259,200 seconds, a start 259,199 seconds ago is still training and one 259,200
    // seconds ago is not. A start in the future counts as training, while a start of 0 never does.
    struct Case {
        const char* name;
        uint32_t mode;
        uint32_t days;
        int64_t from;
        bool training;
    };
    const Case cases[] = {
        {"start of 0", 1, 3, 0, false},
        {"start one day in the future", 1, 3, kNow + kSecondsPerDay, true},
        {"started now", 1, 3, kNow, true},
        {"last second of the window", 1, 3, kNow - 3 * kSecondsPerDay + 1, true},
        {"window just over", 1, 3, kNow - 3 * kSecondsPerDay, false},
        {"quarantine off", 0, 3, kNow, false},
        {"no training days", 1, 0, kNow, false},
    };
    for (const Case& c : cases) {
        m_settings.m_quarantineMode = c.mode;
        m_settings.m_quarantineTraining = c.days;
        m_settings.m_quarantineTrainingFrom = c.from;
        EXPECT_EQ(m_quarantine.InQuarantineTraining(), c.training) << c.name;
    }
}

TEST_F(QuarantineTest, AChangeIsSavedOnlyWhenItReportsOne) {
    m_quarantine.RecordRefusal({kProcessStartType, "c:\\apps\\b.exe", 2});
    // Reports whether the entry was there to remove. ChangeAndSave passes this result on and saves
    // when it is true, so the second call finds nothing and returns false.
    const auto removeExec = [](CQuarantine& q) {
        const auto entry = q.Table().findExec("c:\\apps\\b.exe");
        if (entry)
            q.Table().removeExec(*entry);
        return entry.has_value();
    };
    EXPECT_TRUE(m_quarantine.ChangeAndSave(removeExec));
    EXPECT_FALSE(m_quarantine.ChangeAndSave(removeExec)) << "nothing left to change";
    // A change made in memory by a routine that reports none stays unsaved.
    const auto addQuietly = [](CQuarantine& q) {
        EXPECT_TRUE(q.Table().appendExec("c:\\apps\\c.exe", 0));
        return false;
    };
    EXPECT_FALSE(m_quarantine.ChangeAndSave(addQuietly));
    // The first quarantine still holds c.exe in memory; only a fresh one shows what was really
    // stored.
    CQuarantine again(reg(), m_settings);
    again.ReloadQuarantine();
    EXPECT_FALSE(again.Table().findExec("c:\\apps\\b.exe")) << "the release was stored at once";
    EXPECT_FALSE(again.Table().findExec("c:\\apps\\c.exe")) << "a change reported as none was saved";
}

} // namespace
} // namespace hv
