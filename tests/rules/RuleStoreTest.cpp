// Applications' rules in the registry: single values and whole collections.

#include "rules/RuleStore.h"

#include "RulesMachine.h"
#include "platform/RegistryValues.h"
#include "rules/FileIdentity.h"
#include "rules/RuleKeys.h"
#include "support/FailingRegistry.h"

#include <gtest/gtest.h>
#include <set>

namespace hv {
namespace {

using test::FailingRegistry;

// Saves rules to the registry and loads them back, for one application's value and for a whole
// collection. The fixture inherits a registry held in memory; its helpers plant raw values under
// the applications key or read values back directly, so what was written can be checked apart from
// the loader. saveAppRules and loadAppRules handle one value, saveApps and loadApps a collection,
// and both use the layout of 276-byte rule records followed by a mode byte. Rules that are not
// persistent are left out of what is stored, and several expected counts depend on that.
CHVAppResource makeRule(std::string name, uint16_t protocol, uint16_t port,
                        uint32_t flags = RF_ALLOW | RF_OUTBOUND) {
    CHVAppResource r;
    r.m_name = std::move(name);
    r.m_protocol = protocol;
    r.m_localPortHigh = 0xFFFF;
    r.m_remotePortLow = port;
    r.m_remotePortHigh = port;
    r.m_flags = flags;
    return r;
}

class RuleStore : public test::RulesMachine {
protected:
    std::optional<RegValue> stored(const std::string& name, const char* key = kApplicationsKey) {
        RegValue value;
        if (reg().queryValue(RegRoot::CurrentUser, key, name, value) != RegStatus::Ok)
            return std::nullopt;
        return value;
    }
    std::vector<std::string> valueNames(const char* key) {
        std::vector<std::string> names;
        std::string name;
        // Indexes run from 0 until the registry stops answering Ok. A key that does not exist
        // therefore gives an empty list, just like a key without values.
        for (uint32_t i = 0; reg().enumValue(RegRoot::CurrentUser, key, i, name) == RegStatus::Ok; ++i)
            names.push_back(name);
        return names;
    }
    // The ASSERT macros leave just this helper when they fail, not the test that called it.
    void putValue(const std::string& name, const std::vector<uint8_t>& data, RegType type = RegType::Binary) {
        ASSERT_EQ(reg().createKey(RegRoot::CurrentUser, kApplicationsKey), RegStatus::Ok);
        ASSERT_EQ(reg().setValue(RegRoot::CurrentUser, kApplicationsKey, name, type, data), RegStatus::Ok);
    }
    // A collection with the system services entry, an application in each mode and one without
    // persistent rules.
    CHVApps sampleCollection() {
        CHVApps apps;
        CHVApp* browser = apps.AddNewApp("C:\\Program Files\\Browser\\browser.exe");
        browser->AddRuleCopy(makeRule("Web", 6, 80));
        browser->AddRuleCopy(makeRule("Secure web", 6, 443));
        CHVAppResource* echo = browser->AddRuleCopy(makeRule("Ping", 1, 0));
        echo->m_icmpTypes = 0x100;
        CHVApp* mail = apps.AddNewApp("C:\\Program Files\\Mail\\mail.exe");
        mail->m_mode = ModeDeny;
        // At 300 characters the name exceeds the 255 bytes a record can hold, so the round trip
        // has to cope with a shortened name.
        mail->AddRuleCopy(makeRule(std::string(300, 'm'), 6, 25, RF_OUTBOUND | RF_LEVEL_LOW));
        CHVApp* loose = apps.AddNewApp("C:\\Tools\\temp.exe");
        loose->AddRuleCopy(makeRule("this run only", 17, 53))->m_persistent = 0;
        CHVApp* services = apps.AddNewApp(kSystemServicesKey);
        services->m_mode = ModeAllow;
        services->AddRuleCopy(makeRule("DNS", 17, 53));
        return apps;
    }
};

TEST_F(RuleStore, TwoRulesInModeAllowTake553Bytes) {
    CHVApp app("C:\\a.exe");
    app.m_mode = ModeAllow;
    app.AddRuleCopy(makeRule("one", 6, 80));
    app.AddRuleCopy(makeRule("skip", 6, 81))->m_persistent = 0;
    app.AddRuleCopy(makeRule("two", 17, 53));
    ASSERT_EQ(reg().createKey(RegRoot::CurrentUser, kApplicationsKey), RegStatus::Ok);
    ASSERT_TRUE(saveAppRules(reg(), app, kApplicationsKey));
    const auto value = stored("C:\\a.exe");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, RegType::Binary);
    // Two records and the mode byte: 2 * 276 + 1 = 553. Had the rule "skip" been stored too, the
    // size would be 829.
    ASSERT_EQ(value->data.size(), 553u);
    EXPECT_EQ(value->data.back(), 0);
    const StoredAppValue decoded = decodeAppValue(value->data);
    ASSERT_EQ(decoded.rules.size(), 2u);
    EXPECT_EQ(decoded.rules[0].name, "one");
    EXPECT_EQ(decoded.rules[1].name, "two");

    CHVApp none("C:\\b.exe");
    none.AddRuleCopy(makeRule("temp", 6, 1))->m_persistent = 0;
    EXPECT_TRUE(saveAppRules(reg(), none, kApplicationsKey));
    EXPECT_FALSE(stored("C:\\b.exe")) << "no persistent rule, no value";
}

TEST_F(RuleStore, LoadingOneValue) {
    const StoredRuleBytes rec = encodeStoredRule(StoredRule{"Web", 6, 0, 65535, 80, 80, 0, 0x3A});
    const std::vector<uint8_t> oneRecord(rec.begin(), rec.end());
    auto plus = [&](std::vector<uint8_t> tail) {
        std::vector<uint8_t> v = oneRecord;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // valueName is the name in the registry, while the application loaded is C:\Apps\a.exe in each
    // case. The surplus case has 276 + 4 = 280 bytes: one record, then 7 as the mode, taken as it
    // stands, and three bytes without effect.
    const struct {
        const char* what;
        std::string valueName;
        RegType type;
        std::vector<uint8_t> data;
        size_t rules;
        int32_t mode;
    } cases[] = {
        {"rules and mode", "C:\\Apps\\a.exe", RegType::Binary, plus({1}), 1, ModeDeny},
        {"no mode byte keeps the mode", "C:\\Apps\\a.exe", RegType::Binary, oneRecord, 1, ModeFilter},
        {"shorter than a record: mode only", "C:\\Apps\\a.exe", RegType::Binary, {0, 1, 2}, 0, ModeAllow},
        {"surplus ignored", "C:\\Apps\\a.exe", RegType::Binary, plus({7, 1, 1, 1}), 1, 7},
        {"named by the file name", "a.exe", RegType::Binary, plus({0}), 1, ModeAllow},
        {"other case", "c:\\APPS\\A.EXE", RegType::Binary, plus({1}), 1, ModeDeny},
        {"wrong type reads as missing", "C:\\Apps\\a.exe", RegType::Sz, plus({1}), 0, ModeFilter},
        {"empty value", "C:\\Apps\\a.exe", RegType::Binary, {}, 0, ModeFilter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case finds no key to remove.
        ASSERT_NE(reg().deleteTree(RegRoot::CurrentUser, kApplicationsKey), RegStatus::Failed);
        putValue(c.valueName, c.data, c.type);
        // A new application starts in ModeFilter without rules, so ModeFilter in the table means
        // that loading left the mode alone.
        CHVApp app("C:\\Apps\\a.exe");
        loadAppRules(reg(), app, kApplicationsKey);
        ASSERT_EQ(app.m_rules.size(), c.rules);
        EXPECT_EQ(app.m_mode, c.mode);
        if (c.rules == 1) {
            EXPECT_EQ(storedRuleFrom(*app.m_rules[0]), decodeStoredRule(rec));
            // Rules that are not persistent are not stored, so a loaded rule has to come back
            // marked persistent, or the next save would drop it.
            EXPECT_EQ(app.m_rules[0]->m_persistent, 1);
        }
    }
}

TEST_F(RuleStore, CollectionRoundTrip) {
    const CHVApps apps = sampleCollection();
    ASSERT_TRUE(saveApps(reg(), apps, kProductKey, kApplicationsKey));
    // Four applications go in and three values come out: temp.exe holds one rule, and that rule is
    // not persistent.
    EXPECT_EQ(valueNames(kApplicationsKey),
              (std::vector<std::string>{"", "C:\\Program Files\\Browser\\browser.exe",
                                        "C:\\Program Files\\Mail\\mail.exe"}));

    CHVApps loaded;
    // Loading replaces the collection instead of adding to it, which this entry shows by being
    // gone afterwards.
    loaded.AddNewApp("C:\\replaced.exe");
    ASSERT_TRUE(loadApps(reg(), loaded, kApplicationsKey, kAppsInfoKey));
    ASSERT_EQ(loaded.Count(), 3u);
    EXPECT_TRUE(loaded.Apps()[0]->IsSystemServices());
    EXPECT_EQ(loaded.Apps()[0]->m_mode, ModeAllow);
    EXPECT_EQ(loaded.FindApp("C:\\replaced.exe"), nullptr);
    EXPECT_EQ(loaded.FindApp("C:\\Tools\\temp.exe"), nullptr) << "no persistent rule";
    for (const char* key : {"C:\\Program Files\\Browser\\browser.exe", "C:\\Program Files\\Mail\\mail.exe"}) {
        const CHVApp* original = apps.FindApp(key);
        const CHVApp* back = loaded.FindApp(key);
        ASSERT_NE(back, nullptr) << key;
        EXPECT_EQ(back->m_mode, original->m_mode);
        ASSERT_EQ(back->RuleCount(), original->RuleCount());
        std::set<uint32_t> ids;
        for (int i = 0; i < back->RuleCount(); ++i) {
            StoredRule expected = storedRuleFrom(*original->m_rules[i]);
            // The original still has its full name, so it is cut the way saving cuts it before the
            // two are compared; for the mail rule 300 characters become 255.
            expected.name = storedRuleName(expected.name);
            EXPECT_EQ(storedRuleFrom(*back->m_rules[i]), expected);
            // A set drops duplicates, so its size equals the rule count only if no two rules share
            // an id.
            ids.insert(back->m_rules[i]->m_id);
        }
        EXPECT_EQ(ids.size(), static_cast<size_t>(back->RuleCount())) << "fresh, distinct ids";
    }
    // Identities are recorded for every application but the system services.
    EXPECT_EQ(valueNames(kAppsInfoKey), (std::vector<std::string>{"C:\\Program Files\\Browser\\browser.exe",
                                                                  "C:\\Program Files\\Mail\\mail.exe"}));
}

TEST_F(RuleStore, SavingRewritesTheKeyFromScratch) {
    putValue("C:\\stale.exe", encodeAppValue({StoredRule{"old"}}, 2));
    ASSERT_EQ(reg().createKey(RegRoot::CurrentUser, std::string(kApplicationsKey) + "\\Sub"), RegStatus::Ok);
    CHVApps onlyTemporary;
    onlyTemporary.AddNewApp("C:\\t.exe")->AddRuleCopy(makeRule("x", 6, 1))->m_persistent = 0;
    ASSERT_TRUE(saveApps(reg(), onlyTemporary, kProductKey, kApplicationsKey));
    // Checked separately because valueNames returns an empty list for a missing key too.
    EXPECT_TRUE(reg().keyExists(RegRoot::CurrentUser, kApplicationsKey));
    EXPECT_TRUE(valueNames(kApplicationsKey).empty());
    std::string sub;
    EXPECT_NE(reg().enumSubKey(RegRoot::CurrentUser, kApplicationsKey, 0, sub), RegStatus::Ok);
}

TEST_F(RuleStore, ACollectionOfItsOwnUnderAnotherRoot) {
    const std::string root = std::string(kProductKey) + "\\Quarantine";
    const std::string rules = root + "\\Applications";
    // The key paths are arguments, so a second rule base can live beside the main one; the last
    // check shows that the main key was not even created.
    ASSERT_TRUE(saveApps(reg(), sampleCollection(), root, rules));
    CHVApps loaded;
    ASSERT_TRUE(loadApps(reg(), loaded, rules, root + "\\AppsInfo"));
    EXPECT_EQ(loaded.Count(), 3u);
    EXPECT_FALSE(reg().keyExists(RegRoot::CurrentUser, kApplicationsKey));
}

TEST_F(RuleStore, ValueNamesThatAreNoFullPaths) {
    // Puts notepad.exe where the search for a bare name finds it. vanished.exe gets a value but no
    // file, so it yields no entry and the count stays at 1.
    putFile("Windows/system32/notepad.exe");
    const std::vector<uint8_t> oneRule = encodeAppValue({StoredRule{"bare", 6}}, 1);
    putValue("notepad.exe", oneRule);
    putValue("vanished.exe", oneRule);
    CHVApps loaded;
    ASSERT_TRUE(loadApps(reg(), loaded, kApplicationsKey, kAppsInfoKey));
    ASSERT_EQ(loaded.Count(), 1u);
    const CHVApp& notepad = *loaded.Apps()[0];
    EXPECT_EQ(notepad.m_path, "C:\\Windows\\system32\\notepad.exe");
    ASSERT_EQ(notepad.RuleCount(), 1);
    EXPECT_EQ(notepad.m_rules[0]->m_name, "bare");
    EXPECT_EQ(notepad.m_mode, ModeDeny);
    // putFile writes the single byte "x" by default, hence a size of 1.
    EXPECT_EQ(notepad.m_fileSize, 1u) << "identity recorded while loading";

    // The same application also under its full key: one entry, read from the value of its full key.
    putValue("C:\\Windows\\System32\\NOTEPAD.EXE", encodeAppValue({StoredRule{"full", 6}}, 0));
    CHVApps twice;
    // The full name differs in case from the path found for the bare name, yet both stand for one
    // application. Their rules are not merged: "full" is kept and "bare" ignored.
    ASSERT_TRUE(loadApps(reg(), twice, kApplicationsKey, kAppsInfoKey));
    ASSERT_EQ(twice.Count(), 1u);
    EXPECT_EQ(twice.Apps()[0]->m_rules.at(0)->m_name, "full");
    EXPECT_EQ(twice.Apps()[0]->RuleCount(), 1);

    // Saved again, the application is stored under its full key.
    ASSERT_TRUE(saveApps(reg(), loaded, kProductKey, kApplicationsKey));
    // The three values put above are gone, the one for vanished.exe included, since saving writes
    // what the collection holds and nothing else survives.
    EXPECT_EQ(valueNames(kApplicationsKey), std::vector<std::string>{"C:\\Windows\\system32\\notepad.exe"});
}

TEST_F(RuleStore, AKeyThatCannotBeOpenedChangesNothing) {
    CHVApps apps = sampleCollection();
    // The explicit length of 7 keeps the zero byte inside the name; built from the literal alone,
    // the string would end at "Bad" and name an ordinary key.
    const std::string bad("Bad\0Key", 7);
    EXPECT_FALSE(loadApps(reg(), apps, bad, kAppsInfoKey));
    // All four entries are still there, even the one without a persistent rule, so a failed load
    // does not leave the collection cleared.
    EXPECT_EQ(apps.Count(), 4u);
    EXPECT_FALSE(saveApps(reg(), apps, kProductKey, bad));
}

TEST_F(RuleStore, AFailedSaveKeepsTheRuleBaseStoredBefore) {
    const CHVApps before = sampleCollection();
    ASSERT_TRUE(saveApps(reg(), before, kProductKey, kApplicationsKey));
    CHVApps after;
    after.AddNewApp("C:\\new.exe")->AddRuleCopy(makeRule("new", 6, 1));
    after.AddNewApp("C:\\other.exe")->AddRuleCopy(makeRule("new", 6, 2));

    // Fail at each write in turn: the delete, the key creation, each value.
    for (int writes = 0; writes < 4; ++writes) {
        SCOPED_TRACE(writes);
        FailingRegistry failing(reg());
        // A complete save of these two applications needs four writes, so limits of 0 to 3 each
        // stop it at a different step.
        failing.allowWrites(writes);
        EXPECT_FALSE(saveApps(failing, after, kProductKey, kApplicationsKey));
        CHVApps loaded;
        // Reads through the plain registry, past the wrapper, to see what is really stored. The
        // rounds share that registry, so each starts from what the failed save before it left.
        ASSERT_TRUE(loadApps(reg(), loaded, kApplicationsKey, kAppsInfoKey));
        EXPECT_EQ(loaded.Count(), 3u);
        EXPECT_NE(loaded.FindApp("C:\\Program Files\\Browser\\browser.exe"), nullptr);
        EXPECT_EQ(loaded.FindApp("C:\\new.exe"), nullptr);
    }
}

} // namespace
} // namespace hv
