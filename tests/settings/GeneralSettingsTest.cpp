/*
 * Checks how the general settings are read from and written to the registry, and how training
 * periods start, run and end. The tests share a fixture with an in-memory registry and a clock
 * they set themselves; many store raw bytes, load them into AppSettings or ManagerSettings, and
 * compare the members or what a save writes back. AppSettings covers approvals, lists and training
 * times, ManagerSettings the filter mode and other switches, and both save under one key. The rest
 * covers value ranges, the first-run mark, the user name and the table that describes the
 * settings.
 */
#include "settings/GeneralSettings.h"

#include "platform/RegistryValues.h"
#include "settings/BuiltinPublishers.h"
#include "support/FailingRegistry.h"
#include "support/ReadOnlyStore.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace hv {
namespace {

using test::FailingRegistry;

constexpr RegRoot kCU = RegRoot::CurrentUser;
// In seconds, the unit of the test clock and of the stored start times.
constexpr int64_t kDay = 86400;
constexpr int64_t kStart = 1700000000; // an arbitrary fixed "now"

// Holds the store and the clock of one test. Tests that go through a table of cases put a new
// registry into m_reg for each case, so anything that refers to the old one must be gone by then.
class GeneralSettingsTest : public ::testing::Test {
protected:
    // The helpers use the registry without checking it; an ASSERT in SetUp keeps the test body
    // from running without one.
    void SetUp() override { ASSERT_TRUE(m_reg); }

    AppSettings app() {
        // The clock is read through the fixture at each call and not copied, so a test can move
        // m_now after the settings were made. The settings must therefore not outlive the fixture.
        return AppSettings([this] { return m_now; });
    }
    // Stores bytes exactly as given, so tests can write values that a save would not produce. The
    // key is created on every call, which must also succeed when it exists. A failed ASSERT here
    // leaves only this helper; the test itself goes on.
    void put(std::string_view name, RegType type, std::vector<uint8_t> bytes) {
        ASSERT_EQ(m_reg->createKey(kCU, kGeneralSettingsKey), RegStatus::Ok);
        ASSERT_EQ(m_reg->setValue(kCU, kGeneralSettingsKey, name, type, bytes), RegStatus::Ok);
    }
    void putDword(std::string_view name, uint32_t v) { put(name, RegType::Dword, encodeDword(v)); }
    // Any failure reads as "no value", so a missing key and a missing value look the same to the
    // tests.
    std::optional<RegValue> stored(std::string_view name) {
        RegValue v;
        if (m_reg->queryValue(kCU, kGeneralSettingsKey, name, v) != RegStatus::Ok)
            return std::nullopt;
        return v;
    }
    // Lists the values by index until the registry reports anything but Ok. A key that was never
    // created gives an empty list, which is how tests see that nothing was saved.
    std::vector<std::string> valueNames() {
        std::vector<std::string> names;
        std::string name;
        for (uint32_t i = 0; m_reg->enumValue(kCU, kGeneralSettingsKey, i, name) == RegStatus::Ok; ++i)
            names.push_back(name);
        return names;
    }

    std::unique_ptr<Registry> m_reg = makeMemoryRegistry();
    int64_t m_now = kStart;
};

TEST(BuiltinPublishers, HasTheTableAndCollapsesDuplicates) {
    const auto& names = builtinPublisherNames();
    EXPECT_STREQ(names.front(), "Microsoft Corporation");
    EXPECT_STREQ(names[4], "NVL, Inc.");
    EXPECT_STREQ(names.back(), "CANON INC.");
    auto set = builtinPublisherSet();
    // Three names are in the table twice, so the set is three shorter than the table.
    EXPECT_EQ(set.size(), names.size() - 3) << "Sonic Solutions, InterActual and Symantec appear twice";
    // The two spellings differ by the final full stop only, and both have to stay.
    EXPECT_TRUE(set.contains("Google Inc") && set.contains("Google Inc.")) << "compared by exact text";
}

TEST_F(GeneralSettingsTest, AFreshAccountGetsTheDefaults) {
    // Nothing is stored at this point, so all values below come from the settings themselves.
    AppSettings a = app();
    a.load(*m_reg);
    EXPECT_TRUE(m_reg->keyExists(kCU, kGeneralSettingsKey)) << "the key is created when missing";
    EXPECT_EQ(a.m_activeSkin, 0u);
    EXPECT_EQ(a.m_log, 0u);
    EXPECT_FALSE(a.requireApproval());
    EXPECT_EQ(a.m_quarantineMode, 1u);
    EXPECT_EQ(a.m_quarantineTraining, 3u);
    EXPECT_EQ(a.m_procPeriod, 3u);
    // With no stored start, both training periods begin at the current time of the clock.
    EXPECT_EQ(a.m_quarantineTrainingFrom, kStart);
    EXPECT_EQ(a.m_procFrom, kStart);
    EXPECT_TRUE(a.m_keepSettings.empty());
    EXPECT_TRUE(a.m_dontAskAgain.empty());
    EXPECT_EQ(a.m_publishers, builtinPublisherSet());

    ManagerSettings m;
    m.load(*m_reg);
    EXPECT_EQ(m.m_firewallStatus, kModeTraining);
    EXPECT_EQ(m.m_showWindow, 0u);
    EXPECT_EQ(m.m_showTip, 1u);
    EXPECT_EQ(m.m_smtpTraining, 7u);
    EXPECT_EQ(m.m_perfThreshold, 60u);
    EXPECT_EQ(m.m_emailDetection, 1u);

    // The call has a side effect: it answers true once and stores IsFirst as 1, so the second call
    // finds the mark and answers false. The loads above must not have set it already.
    EXPECT_TRUE(checkFirstRun(*m_reg));
    EXPECT_EQ(readDword(*m_reg, kCU, kGeneralSettingsKey, "IsFirst"), 1u);
    EXPECT_FALSE(checkFirstRun(*m_reg));
}

TEST_F(GeneralSettingsTest, FirstRunTrainingLastsThreeWholeDays) {
    AppSettings a = app();
    a.load(*m_reg);
    a.forceQuarantineMode();
    // The save fixes the start of training in the store. Without it, every later start of the
    // program would begin a new period.
    ASSERT_TRUE(a.save(*m_reg));

    // One second short of three days, 259,199 seconds after the start. The new object would take
    // this time as its start if the stored one were not loaded.
    m_now = kStart + 3 * kDay - 1;
    AppSettings later = app();
    later.load(*m_reg);
    EXPECT_EQ(later.m_quarantineTrainingFrom, kStart) << "the stored start, not the new now";
    EXPECT_TRUE(later.applicationTrainingRunning());
    EXPECT_TRUE(later.processTrainingRunning());
    // At exactly three days training is over. The object is not loaded again; its state follows
    // from the clock at each question.
    m_now = kStart + 3 * kDay;
    EXPECT_FALSE(later.applicationTrainingRunning());
    EXPECT_FALSE(later.processTrainingRunning());
}

TEST_F(GeneralSettingsTest, ValuesSurviveASaveAndLoad) {
    AppSettings a = app();
    a.m_approveApp = a.m_approveSystem = a.m_approveMail = a.m_approveProcess = 1;
    a.m_quarantineTraining = 10;
    // A start in the past, so that a load which fell back to the current time would show.
    a.m_quarantineTrainingFrom = kStart - 5 * kDay;
    a.m_procPeriod = 20;
    // Zero is a start time in its own right and has to come back as 0, not be replaced by the
    // current time as a missing value is.
    a.m_procFrom = 0;
    // The two path lists keep their order, while the publishers are a set and are written sorted,
    // so Alpha goes before Zeta.
    a.m_keepSettings = {"C:\\a.exe", "C:\\b.exe"};
    a.m_dontAskAgain = {"c:\\z.exe"};
    a.m_publishers = {"Zeta", "Alpha"};
    ASSERT_TRUE(a.save(*m_reg));
    ManagerSettings m;
    m.m_firewallStatus = kModeFilter;
    m.m_showWindow = 3;
    m.m_showBaloon = 1;
    m.m_showTip = 0;
    m.m_smtpTraining = 30;
    m.m_blockMail = 1;
    m.m_emailDetection = 2;
    m.m_adEnabled = 0;
    m.m_perfTraining = 14;
    m.m_perfDetection = 0;
    m.m_perfThreshold = 75;
    m.m_blockAllExcept = 1;
    ASSERT_TRUE(m.save(*m_reg));

    AppSettings b = app();
    b.load(*m_reg);
    EXPECT_TRUE(b.requireApproval());
    EXPECT_EQ(b.m_approveProcess, 1u);
    EXPECT_EQ(b.m_quarantineTraining, 10u);
    EXPECT_EQ(b.m_quarantineTrainingFrom, kStart - 5 * kDay);
    EXPECT_EQ(b.m_procPeriod, 20u);
    EXPECT_EQ(b.m_procFrom, 0);
    EXPECT_EQ(b.m_keepSettings, a.m_keepSettings);
    EXPECT_EQ(b.m_dontAskAgain, a.m_dontAskAgain);
    EXPECT_EQ(b.m_publishers, a.m_publishers);
    ManagerSettings n;
    n.load(*m_reg);
    EXPECT_EQ(n.m_firewallStatus, kModeFilter);
    EXPECT_EQ(n.m_showWindow, 3u);
    EXPECT_EQ(n.m_showBaloon, 1u);
    EXPECT_EQ(n.m_showTip, 0u);
    EXPECT_EQ(n.m_smtpTraining, 30u);
    EXPECT_EQ(n.m_blockMail, 1u);
    EXPECT_EQ(n.m_emailDetection, 2u);
    EXPECT_EQ(n.m_adEnabled, 0u);
    EXPECT_EQ(n.m_perfTraining, 14u);
    EXPECT_EQ(n.m_perfDetection, 0u);
    EXPECT_EQ(n.m_perfThreshold, 75u);
    EXPECT_EQ(n.m_blockAllExcept, 1u);
}

// What a new account saves agrees with the defaults the settings pages are given.
TEST_F(GeneralSettingsTest, ANewAccountSavesTheDescribedDefaults) {
    AppSettings a = app();
    a.load(*m_reg);
    ASSERT_TRUE(a.save(*m_reg));
    ManagerSettings m;
    m.load(*m_reg);
    ASSERT_TRUE(m.save(*m_reg));
    for (const SettingInfo& s : generalSettingInfo()) {
        // Some described values are not written by a save and are skipped here; the test of the
        // write order names them.
        auto v = stored(s.name);
        if (!v || s.kind == SettingKind::List)
            continue; // which values are saved is checked by the write order
        // The table cannot hold a default for a start time, since that is the moment the settings
        // were made.
        const uint32_t expected = s.kind == SettingKind::Time ? uint32_t(kStart) : s.defaultValue;
        EXPECT_EQ(v->data, encodeDword(expected)) << s.name;
    }
}

// Every value gets a stored value of its own; after a load and a save into an empty store, each
// must come back under its own name. A value read into or written from another's member shows here.
TEST_F(GeneralSettingsTest, EveryValueComesBackUnderItsOwnName) {
    std::vector<SettingInfo> infos(generalSettingInfo().begin(), generalSettingInfo().end());
    // Narrow ranges first, so that each value finds a number of its own within its range.
    std::ranges::stable_sort(infos, {}, [](const SettingInfo& s) { return s.maximum - s.minimum; });
    std::set<uint32_t> used;
    std::map<std::string, RegValue> original;
    for (const SettingInfo& s : infos) {
        const std::string name(s.name);
        if (s.kind == SettingKind::List) {
            original[name] = {RegType::MultiSz, encodeMultiSz({name + " entry"})};
        } else if (s.kind == SettingKind::Dword || s.kind == SettingKind::Time) {
            // Takes the lowest free number in the range. If 1 and 2 are taken, a value that allows
            // 1 to 100 gets 3, unless 3 is its default.
            uint32_t v = s.minimum;
            // The default is avoided because a value that was never loaded would still be saved
            // with its default and seem to have come through. The search can run past the range;
            // the ASSERT below catches that.
            while (v == s.defaultValue || used.contains(v))
                ++v;
            ASSERT_LE(v, s.maximum) << name;
            used.insert(v);
            original[name] = {RegType::Dword, encodeDword(v)};
        }
    }
    for (const auto& [name, v] : original)
        put(name, v.type, v.data);
    AppSettings a = app();
    a.load(*m_reg);
    ManagerSettings m;
    m.load(*m_reg);

    // The load is done, so a new empty store makes sure that whatever is found below was written
    // by the saves and is not left from the values put in above.
    m_reg = makeMemoryRegistry();
    ASSERT_TRUE(a.save(*m_reg));
    ASSERT_TRUE(m.save(*m_reg));
    // Without this check the loop below would pass when nothing at all was saved.
    ASSERT_FALSE(valueNames().empty());
    for (const std::string& name : valueNames()) {
        auto v = stored(name);
        // A saved value that the table does not describe, or whose kind got no value above, fails
        // here.
        ASSERT_TRUE(v && original.contains(name)) << name;
        if (name == "AutoDetect") {
            EXPECT_EQ(v->data, encodeDword(1)) << "every load sets it to 1";
            continue;
        }
        EXPECT_EQ(v->type, original[name].type) << name;
        EXPECT_EQ(v->data, original[name].data) << name;
    }
}

TEST_F(GeneralSettingsTest, SavesWriteTheirValuesInTheFixedOrder) {
    AppSettings a = app();
    // These two get values of their own, and still no save may write them.
    a.m_activeSkin = 2;
    a.m_log = 1;
    ASSERT_TRUE(a.save(*m_reg));
    // The order of the two saves matters: the first twelve names come from AppSettings and the
    // other thirteen from ManagerSettings. The comparison also relies on the memory registry
    // listing values in the order they were written.
    ManagerSettings().save(*m_reg);
    const std::vector<std::string> expected = {
        "DontAskAgain", "KeepSettings",   "Publishers",      "ApproveApp",         "ApproveSystem",
        "ApproveMail",  "ApproveProcess", "QuarantineMode",  "QuarantineTraining", "QuarantineTrainingFrom",
        "ProcPeriod",   "ProcFrom",       "Firewall Status", "Show Window",        "Show Baloon",
        "AutoDetect",   "ShowTip",        "SmtpTraining",    "BlockMail",          "EmailDetection",
        "ADEnabled",    "PerfTraining",   "PerfThreshold",   "PerfDetection",      "BlockAllExcept"};
    EXPECT_EQ(valueNames(), expected) << "\"Active Skin\", \"Log\" and \"IsFirst\" are never written";
}

TEST_F(GeneralSettingsTest, ListsAndTimesHaveTheirStoredForm) {
    AppSettings a = app();
    a.m_keepSettings = {"ab", "c"};
    // The repeated "b" is dropped and the rest sorted, because the member is a set; the stored
    // bytes show "a" before "b".
    a.m_publishers = {"b", "a", "b"};
    a.m_quarantineTrainingFrom = (int64_t(1) << 32) + 5; // only the low 32 bits are kept
    ASSERT_TRUE(a.save(*m_reg));

    // In a stored list each string ends with a zero byte and one more zero ends the list, so "ab"
    // and "c" take six bytes. An empty list is two zero bytes. ProcFrom was set by no one, so it
    // holds the time at which the settings were made.
    const struct {
        const char* name;
        RegType type;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"KeepSettings", RegType::MultiSz, {'a', 'b', 0, 'c', 0, 0}},
        {"DontAskAgain", RegType::MultiSz, {0, 0}},
        {"Publishers", RegType::MultiSz, {'a', 0, 'b', 0, 0}},
        {"QuarantineTrainingFrom", RegType::Dword, {5, 0, 0, 0}},
        {"ProcFrom", RegType::Dword, encodeDword(uint32_t(kStart))},
    };
    for (const auto& c : cases) {
        auto v = stored(c.name);
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(v->type, c.type) << c.name;
        EXPECT_EQ(v->data, c.bytes) << c.name;
    }
}

TEST_F(GeneralSettingsTest, InvalidValuesLeaveTheDefaults) {
    // A number counts only as a Dword of exactly four bytes: text, three bytes, eight bytes and
    // binary data are all refused. A list must be a multi-string that ends with two zero bytes;
    // "xyz" with one zero or none is not a list, even though its first string could be read.
    const struct {
        const char* name;
        RegType type;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"QuarantineTraining", RegType::Sz, {'9', 0}},
        {"QuarantineTraining", RegType::Dword, {9, 0, 0}},
        {"QuarantineTraining", RegType::Dword, {9, 0, 0, 0, 0, 0, 0, 0}},
        {"QuarantineTraining", RegType::Binary, {9, 0, 0, 0}},
        {"KeepSettings", RegType::Sz, {'x', 'y', 'z', 0}},
        {"KeepSettings", RegType::MultiSz, {'x', 'y', 'z', 0}},
        {"KeepSettings", RegType::MultiSz, {'x', 'y', 'z'}},
        {"Publishers", RegType::Sz, {'E', 'v', 'i', 'l', 0}},
        {"Publishers", RegType::MultiSz, {'E', 'v', 'i', 'l', 0}},
    };
    // Each case breaks one value but all three members are checked, so a bad value may not disturb
    // its neighbours either.
    for (const auto& c : cases) {
        m_reg = makeMemoryRegistry();
        put(c.name, c.type, c.bytes);
        AppSettings a = app();
        a.load(*m_reg);
        EXPECT_EQ(a.m_quarantineTraining, 3u) << c.name;
        EXPECT_TRUE(a.m_keepSettings.empty()) << c.name;
        EXPECT_EQ(a.m_publishers, builtinPublisherSet()) << c.name;
    }
}

TEST_F(GeneralSettingsTest, ListsFollowTheTwoByteRule) {
    // Two bytes or fewer count as no list, and the built-in publishers are used. Longer data is
    // read string by string up to the first empty one: in a, 0, 0, b, 0, 0 the second zero ends
    // the list and "b" is never reached.
    const struct {
        const char* what;
        std::optional<std::vector<uint8_t>> stored; // nullopt: no value
        std::set<std::string> publishers;
    } cases[] = {
        {"missing", std::nullopt, builtinPublisherSet()},
        {"empty list", std::vector<uint8_t>{0, 0}, builtinPublisherSet()},
        {"one zero byte", std::vector<uint8_t>{0}, builtinPublisherSet()},
        {"sorted and unique", std::vector<uint8_t>{'b', 0, 'a', 0, 'b', 0, 0}, {"a", "b"}},
        {"stops at the empty string", std::vector<uint8_t>{'a', 0, 0, 'b', 0, 0}, {"a"}},
    };
    for (const auto& c : cases) {
        m_reg = makeMemoryRegistry();
        if (c.stored)
            put("Publishers", RegType::MultiSz, *c.stored);
        AppSettings a = app();
        // An entry from before the load must be gone in every case. The publishers either come
        // from the store or fall back to the built-in set; they never keep the old content.
        a.m_publishers = {"left over"};
        a.load(*m_reg);
        EXPECT_EQ(a.m_publishers, c.publishers) << c.what;
    }

    // An empty stored list leaves the in-memory list as it was; a longer one replaces it.
    put("KeepSettings", RegType::MultiSz, {0, 0});
    AppSettings a = app();
    // Unlike the publishers, this list has no built-in content to fall back on, so the old entry
    // stays.
    a.m_keepSettings = {"kept"};
    a.load(*m_reg);
    EXPECT_EQ(a.m_keepSettings, std::vector<std::string>{"kept"});
    // Three bytes are just over the limit, so the same object now takes the stored list in place
    // of "kept".
    put("KeepSettings", RegType::MultiSz, {'n', 0, 0});
    a.load(*m_reg);
    EXPECT_EQ(a.m_keepSettings, std::vector<std::string>{"n"});
}

TEST_F(GeneralSettingsTest, AnEmptyPublisherListComesBackAsTheBuiltInList) {
    AppSettings a = app();
    a.m_publishers.clear();
    ASSERT_TRUE(a.save(*m_reg));
    // The empty list is really written, as the two zero bytes that a load treats as no list. An
    // emptied publisher list therefore does not last beyond the next load.
    EXPECT_EQ(stored("Publishers")->data, (std::vector<uint8_t>{0, 0}));
    AppSettings b = app();
    b.load(*m_reg);
    EXPECT_EQ(b.m_publishers, builtinPublisherSet());
}

TEST_F(GeneralSettingsTest, StartUpOverridesOfStoredSwitches) {
    // Both switches are stored as 0 to show the difference: a load alone overrides AutoDetect,
    // while QuarantineMode changes only when forceQuarantineMode is called.
    putDword("AutoDetect", 0);
    putDword("QuarantineMode", 0);
    ManagerSettings m;
    m.load(*m_reg);
    EXPECT_EQ(m.m_autoDetect, 1u) << "AutoDetect is 1 after every load";

    AppSettings a = app();
    a.load(*m_reg);
    EXPECT_EQ(a.m_quarantineMode, 0u) << "loaded as stored";
    EXPECT_FALSE(a.applicationTrainingRunning());
    // Must come after the load, which would otherwise put the stored 0 back. Training then runs at
    // once, because its start is the current time and the period is the default of three days.
    a.forceQuarantineMode();
    EXPECT_TRUE(a.applicationTrainingRunning());
    ASSERT_TRUE(a.save(*m_reg));
    // The forced mode is an ordinary member afterwards, so the next save replaces the stored 0.
    EXPECT_EQ(readDword(*m_reg, kCU, kGeneralSettingsKey, "QuarantineMode"), 1u);
}

// Modes 0 to 3 load as stored and anything above becomes 3, which is also the default. 0xFFFFFFFF
// is among the cases so that a comparison of signed numbers, which would see -1, fails.
TEST_F(GeneralSettingsTest, OnlyKnownFilterModesAreLoaded) {
    const struct {
        uint32_t stored;
        uint32_t loaded;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {0xFFFFFFFF, 3}};
    for (const auto& c : cases) {
        putDword("Firewall Status", c.stored);
        ManagerSettings m;
        m.load(*m_reg);
        EXPECT_EQ(m.m_firewallStatus, c.loaded) << c.stored;
    }
}

TEST_F(GeneralSettingsTest, NothingIsSavedWhileTheProductIsBeingRemoved) {
    // The marker has to match as a whole but in any letter case, so "DeLeTe" stops the saves and
    // "deleted" does not.
    const struct {
        const char* marker;
        bool removing;
    } cases[] = {{"delete", true}, {"DeLeTe", true}, {"deleted", false}, {"", false}};
    for (const auto& c : cases) {
        m_reg = makeMemoryRegistry();
        ASSERT_EQ(m_reg->createKey(kCU, kProductKey), RegStatus::Ok);
        ASSERT_EQ(writeString(*m_reg, kCU, kProductKey, "", c.marker), RegStatus::Ok);
        EXPECT_EQ(productMarkedForRemoval(*m_reg), c.removing) << c.marker;
        // Both saves must report failure and write nothing while the mark is set, or a program
        // that is still running would bring back the settings being removed.
        EXPECT_EQ(app().save(*m_reg), !c.removing) << c.marker;
        EXPECT_EQ(ManagerSettings().save(*m_reg), !c.removing) << c.marker;
        EXPECT_EQ(valueNames().empty(), c.removing) << c.marker;
    }
}

TEST_F(GeneralSettingsTest, ASaveThatFailsPartWayWritesNothing) {
    // Publishers is the third value that an AppSettings save writes and ProcFrom the last, so the
    // failure comes once near the start and once when all other values have been accepted.
    for (const char* failing : {"Publishers", "ProcFrom"}) {
        m_reg = makeMemoryRegistry();
        FailingRegistry failing_reg(*m_reg, failing);
        EXPECT_FALSE(app().save(failing_reg)) << failing;
        // The values written before the refused one must not remain, since half a save would mix
        // old and new settings.
        EXPECT_TRUE(valueNames().empty()) << failing;
    }
    // The store is the one from the last round, which was just found empty. BlockAllExcept is the
    // last value that ManagerSettings writes.
    FailingRegistry failing_reg(*m_reg, "BlockAllExcept");
    EXPECT_FALSE(ManagerSettings().save(failing_reg));
    EXPECT_TRUE(valueNames().empty());
}

// A store that cannot be written (a read-only folder, a full disk) still holds the user's choices:
// every load reads them all, and none of them tries a write.
TEST_F(GeneralSettingsTest, AStoreThatCanOnlyBeReadLoadsEverySavedValue) {
    // The callback fills the store while it can still be written; the key is created here because
    // a load creates it when it is missing. A failed ASSERT inside leaves only the callback.
    test::ReadOnlyStore store([](Registry& reg) {
        ASSERT_EQ(reg.createKey(kCU, kGeneralSettingsKey), RegStatus::Ok);
        const std::pair<const char*, uint32_t> saved[] = {
            {"Firewall Status", kModeFilter}, {"BlockMail", 1}, {"QuarantineMode", 0}, {"IsFirst", 1}};
        for (const auto& [name, value] : saved)
            ASSERT_EQ(writeDword(reg, kCU, kGeneralSettingsKey, name, value), RegStatus::Ok);
    });
    // Where such a store cannot be set up the test is skipped with its reason, not failed.
    if (!store.get())
        GTEST_SKIP() << store.skipReason();
    Registry& reg = *store.get();

    ManagerSettings m;
    m.load(reg);
    EXPECT_EQ(m.m_firewallStatus, kModeFilter);
    EXPECT_EQ(m.m_blockMail, 1u);
    AppSettings a = app();
    a.load(reg);
    EXPECT_EQ(a.m_quarantineMode, 0u);
    // IsFirst is already stored, so this call has nothing to write and may answer from the store
    // alone.
    EXPECT_FALSE(checkFirstRun(reg));
    // The values above would be right even if a load had tried a write and ignored the error, so
    // the attempts are checked through the registry's own count.
    EXPECT_EQ(reg.writeFailures(), 0u) << reg.lastWriteFailure();
}

TEST_F(GeneralSettingsTest, TrainingStatesCountWholeDays) {
    // Training runs while less time than the period has passed: with three days it still runs at
    // 259,199 seconds and is over at 259,200. A period of 0 is over at once. In the last case the
    // clock stands a day before the start, and that counts as running.
    const struct {
        uint32_t mode;
        int64_t from;
        uint32_t days;
        int64_t elapsed;
        bool application;
        bool process;
    } cases[] = {
        {1, kStart, 3, 0, true, true},
        {1, kStart, 3, 3 * kDay - 1, true, true},
        {1, kStart, 3, 3 * kDay, false, false},
        {1, kStart, 0, 0, false, false},
        {0, kStart, 3, 0, false, true}, // the mode switches only application training
        {1, 0, 3, 0, false, true},      // a zero start: application training never runs, process never ends
        {1, kStart, 3, -kDay, true, true},
    };
    for (const auto& c : cases) {
        AppSettings a = app();
        a.m_quarantineMode = c.mode;
        a.m_quarantineTrainingFrom = a.m_procFrom = c.from;
        a.m_quarantineTraining = a.m_procPeriod = c.days;
        // The time passed is counted from the start of the case. A start of 0 is no real date, so
        // the clock then stays at the usual time.
        m_now = (c.from ? c.from : kStart) + c.elapsed;
        EXPECT_EQ(a.applicationTrainingRunning(), c.application)
            << c.mode << " " << c.from << " " << c.elapsed;
        EXPECT_EQ(a.processTrainingRunning(), c.process) << c.mode << " " << c.from << " " << c.elapsed;
    }
}

TEST_F(GeneralSettingsTest, TickingTrainingModeStartsTraining) {
    AppSettings a = app();
    // Ten days are well past the default period of three, so both kinds of training are over and
    // ticking has something to start.
    a.m_quarantineTrainingFrom = kStart - 10 * kDay;
    a.m_procFrom = kStart - 10 * kDay;
    const struct {
        uint32_t before;
        uint32_t after;
    } modes[] = {{0, 0}, {1, 1}, {2, 3}, {3, 3}};
    for (const auto& m : modes) {
        // Each mode works on a copy, because the call changes the start times and a second round
        // would find training already running.
        AppSettings b = a;
        uint32_t mode = m.before;
        // The mode is changed through the argument as well: 2 becomes 3, while 0, 1 and 3 stay as
        // they are.
        setTrainingMode(b, mode, true);
        EXPECT_EQ(mode, m.after);
        EXPECT_EQ(b.m_quarantineTrainingFrom, kStart);
        EXPECT_EQ(b.m_procFrom, kStart);
        EXPECT_TRUE(b.applicationTrainingRunning());
        EXPECT_TRUE(b.processTrainingRunning());
    }

    // Process training that still runs keeps its start.
    a.m_procFrom = kStart - kDay;
    uint32_t mode = kModeFilter;
    setTrainingMode(a, mode, true);
    EXPECT_EQ(a.m_procFrom, kStart - kDay);

    // Ticking while application training runs changes nothing.
    a.m_quarantineTrainingFrom = kStart - kDay;
    mode = kModeFilter;
    setTrainingMode(a, mode, true);
    EXPECT_EQ(a.m_quarantineTrainingFrom, kStart - kDay);
    // The mode stays on filtering too, so the call does nothing at all when application training
    // runs, instead of only keeping the start.
    EXPECT_EQ(mode, kModeFilter);
}

TEST_F(GeneralSettingsTest, ClearingTrainingModeEndsTrainingNow) {
    // Training is ended by moving its start back by the length of its period: a start one day ago
    // becomes four days ago, which is past the three. Process training that is already over keeps
    // its start. A zero start is replaced by the current time less three days, which is just over.
    const struct {
        const char* what;
        int64_t appFrom;
        int64_t procFrom;
        int64_t appAfter;
        int64_t procAfter;
    } cases[] = {
        {"both running", kStart - kDay, kStart - kDay, kStart - 4 * kDay, kStart - 4 * kDay},
        {"process already over", kStart - kDay, kStart - 9 * kDay, kStart - 4 * kDay, kStart - 9 * kDay},
        // A process start of 0 would move back to a negative time, stored as a date far in the future.
        {"process start zero", kStart - kDay, 0, kStart - 4 * kDay, kStart - 3 * kDay},
    };
    for (const auto& c : cases) {
        AppSettings a = app();
        a.m_quarantineTrainingFrom = c.appFrom;
        a.m_procFrom = c.procFrom;
        uint32_t mode = kModeTraining;
        setTrainingMode(a, mode, false);
        EXPECT_EQ(mode, kModeFilter) << c.what;
        EXPECT_EQ(a.m_quarantineTrainingFrom, c.appAfter) << c.what;
        EXPECT_EQ(a.m_procFrom, c.procAfter) << c.what;
        EXPECT_FALSE(a.applicationTrainingRunning()) << c.what;
        EXPECT_FALSE(a.processTrainingRunning()) << c.what;

        // What is saved reads back as ended too.
        m_reg = makeMemoryRegistry();
        // A save keeps only the low 32 bits of a time. A start of -259,200 would be stored as
        // 4,294,708,096, a date in the next century, and training would seem to run again after
        // the load.
        ASSERT_TRUE(a.save(*m_reg));
        AppSettings b = app();
        b.load(*m_reg);
        EXPECT_FALSE(b.applicationTrainingRunning()) << c.what;
        EXPECT_FALSE(b.processTrainingRunning()) << c.what;
    }

    // Clearing while application training is not running changes nothing, and mode 1 stays.
    AppSettings idle = app();
    // Mode 0 switches application training off although its start is the current time. Clearing
    // looks at whether it runs, so neither the start nor the filter mode is touched.
    idle.m_quarantineMode = 0;
    uint32_t mode = kModeTraining;
    setTrainingMode(idle, mode, false);
    EXPECT_EQ(mode, kModeTraining);
    EXPECT_EQ(idle.m_quarantineTrainingFrom, kStart);
}

TEST_F(GeneralSettingsTest, RequireApprovalWritesAllFourAtOnce) {
    AppSettings a = app();
    // Writes straight to the store, with no save() and no load before it.
    ASSERT_TRUE(a.setRequireApproval(*m_reg, true));
    for (const char* name : {"ApproveApp", "ApproveSystem", "ApproveMail", "ApproveProcess"})
        EXPECT_EQ(readDword(*m_reg, kCU, kGeneralSettingsKey, name), 1u) << name;
    // The other members are not written along with the four, so changes that have not been saved
    // yet stay out of the store.
    EXPECT_EQ(valueNames().size(), 4u) << "only the four approval values";
    EXPECT_TRUE(a.requireApproval());
    ASSERT_TRUE(a.setRequireApproval(*m_reg, false));
    AppSettings b = app();
    // A second object reads the store, which shows that switching off is stored as well and not
    // only kept in memory.
    b.load(*m_reg);
    EXPECT_EQ(b.m_approveApp + b.m_approveSystem + b.m_approveMail + b.m_approveProcess, 0u);
}

TEST(SettingRange, RefusesCountsOutsideTheirBounds) {
    // Both bounds are allowed values: 1 and 1000 pass, 0 and 1001 do not. Entered numbers are 64
    // bits wide, so -5 and 4,000,000,000 are refused for what they are and do not wrap into the
    // range. Names are found in any letter case, and ShowTip has no bounds to break.
    const struct {
        const char* name;
        int64_t entered;
        bool refused;
        const char* text;
    } cases[] = {
        {"QuarantineTraining", 0, true, "Please enter an integer between 1 and 1000"},
        {"QuarantineTraining", 1, false, ""},
        {"QuarantineTraining", 1000, false, ""},
        {"QuarantineTraining", 1001, true, "Please enter an integer between 1 and 1000"},
        {"SmtpTraining", -5, true, "Please enter an integer between 1 and 1000"},
        {"PerfTraining", 4000000000LL, true, "Please enter an integer between 1 and 1000"},
        {"PerfThreshold", 100, false, ""},
        {"PerfThreshold", 101, true, "Please enter an integer between 1 and 100"},
        {"perfthreshold", 0, true, "Please enter an integer between 1 and 100"},
        {"ShowTip", 12345, false, ""},
    };
    for (const auto& c : cases) {
        auto refusal = checkSettingRange(c.name, c.entered);
        ASSERT_EQ(refusal.has_value(), c.refused) << c.name << " " << c.entered;
        if (!refusal)
            continue;
        // All refusals share one message number; only the text tells the bounds apart.
        EXPECT_EQ(refusal->messageId, 1342u);
        EXPECT_EQ(refusal->text, c.text);
    }
}

TEST_F(GeneralSettingsTest, FirstRunTestCountsAnyStoredIsFirst) {
    // Text where a number is expected. That the value exists is enough to make this a later run;
    // its type and content are not looked at, and it is not rewritten as a number.
    put("IsFirst", RegType::Sz, {'1', 0});
    EXPECT_FALSE(checkFirstRun(*m_reg));
    EXPECT_EQ(stored("IsFirst")->type, RegType::Sz) << "left as it was";
}

TEST_F(GeneralSettingsTest, LoggedOnUserNameFallsBackToLocal) {
    // A missing value, an empty string and a value of the wrong type all give "Local". A name of
    // 600 characters is cut to its first 511 and not refused.
    const struct {
        std::optional<RegValue> stored;
        std::string expected;
    } cases[] = {
        {std::nullopt, "Local"},
        {RegValue{RegType::Sz, {0}}, "Local"},
        {RegValue{RegType::Dword, {1, 0, 0, 0}}, "Local"},
        {RegValue{RegType::Sz, encodeString("alice")}, "alice"},
        {RegValue{RegType::Sz, encodeString(std::string(600, 'u'))}, std::string(511, 'u')},
    };
    for (const auto& c : cases) {
        m_reg = makeMemoryRegistry();
        if (c.stored)
            put("LoggedOnUserName", c.stored->type, c.stored->data);
        EXPECT_EQ(loggedOnUserName(*m_reg), c.expected);
    }
}

TEST(SettingInfo, DescribesEveryValueOnce) {
    std::set<std::string> names;
    for (const SettingInfo& s : generalSettingInfo()) {
        // Inserting reports false for a name that is already there, so a setting described twice
        // fails here.
        EXPECT_TRUE(names.insert(std::string(s.name)).second) << s.name;
        EXPECT_LE(s.minimum, s.maximum) << s.name;
        // The largest number as maximum means that the value has no upper bound of its own; only a
        // bounded number has its default checked against its range.
        if (s.kind == SettingKind::Dword && s.maximum != UINT32_MAX) {
            EXPECT_TRUE(s.defaultValue >= s.minimum && s.defaultValue <= s.maximum) << s.name;
        }
    }
    EXPECT_FALSE(findSettingInfo("PI Mode")) << "held by the process-permission table";
    // The lookup ignores letter case: the value is stored as "Firewall Status". The ASSERT must
    // come first because the next line uses the result.
    ASSERT_TRUE(findSettingInfo("firewall status"));
    EXPECT_EQ(findSettingInfo("firewall status")->defaultValue, 3u);
}

} // namespace
} // namespace hv
