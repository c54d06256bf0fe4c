// Rules, applications and the collection in memory.

#include "rules/Apps.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace hv {
namespace {

// Fills in protocol, ports, flags and name and leaves the other fields at their defaults, so
// m_icmpTypes and m_id are 0 and m_persistent is 1. A test that needs other values sets them on
// the rule afterwards, usually through the pointer AddRuleCopy returns.
CHVAppResource rule(uint16_t protocol, uint16_t localLow, uint16_t localHigh, uint16_t remoteLow,
                    uint16_t remoteHigh, uint32_t flags = RF_ALLOW | RF_OUTBOUND, std::string name = "r") {
    CHVAppResource r;
    r.m_name = std::move(name);
    r.m_protocol = protocol;
    r.m_localPortLow = localLow;
    r.m_localPortHigh = localHigh;
    r.m_remotePortLow = remoteLow;
    r.m_remotePortHigh = remoteHigh;
    r.m_flags = flags;
    return r;
}

// A set drops duplicates, so a result smaller than the number of rules means that two rules share
// an id. It is also sorted, which lets a caller read the largest id from its last element.
std::set<uint32_t> ids(const CHVApp& app) {
    std::set<uint32_t> out;
    for (const auto& r : app.m_rules)
        out.insert(r->m_id);
    return out;
}

TEST(RuleRecord, NewRuleIsEmptyAndPersistent) {
    const CHVAppResource r;
    EXPECT_EQ(r.m_name, "");
    EXPECT_EQ(r.m_protocol, 0);
    // ORed together the fields give 0 only if each one is 0, so one comparison covers all four
    // ports.
    EXPECT_EQ(r.m_localPortLow | r.m_localPortHigh | r.m_remotePortLow | r.m_remotePortHigh, 0);
    EXPECT_EQ(r.m_icmpTypes | r.m_flags | r.m_id, 0u);
    EXPECT_EQ(r.m_persistent, 1);
}

// Each template list holds one TCP rule and one UDP rule, in that order, both spanning ports 0 to
// 0xFFFF. The expected flags are plain numbers, which pins the bit values themselves and not just
// their names. The two masks differ in the single bit 0x2.
TEST(AppRecord, TemplatesCoverEverythingAndAreNeverPersistent) {
    const CHVApp app;
    EXPECT_EQ(app.m_mode, ModeFilter);
    EXPECT_EQ(app.m_fileSize, 0u);
    EXPECT_EQ(app.m_lastWriteTime, 0u);
    const struct {
        const RuleList* list;
        const char* tcpName;
        const char* udpName;
        uint32_t flags;
    } cases[] = {
        {&app.m_allowAllRules, "Allow all TCP connections", "Allow all UDP connections", 0x3FE},
        {&app.m_denyAllRules, "Deny all TCP connections", "Deny all UDP connections", 0x3FC},
    };
    for (const auto& c : cases) {
        // The next two lines index the list, so a wrong size has to end the test here.
        ASSERT_EQ(c.list->size(), 2u);
        const CHVAppResource& tcp = *(*c.list)[0];
        const CHVAppResource& udp = *(*c.list)[1];
        EXPECT_EQ(tcp.m_name, c.tcpName);
        EXPECT_EQ(udp.m_name, c.udpName);
        EXPECT_EQ(tcp.m_protocol, kProtocolTcp);
        EXPECT_EQ(udp.m_protocol, kProtocolUdp);
        for (const CHVAppResource* t : {&tcp, &udp}) {
            EXPECT_EQ(t->m_flags, c.flags);
            EXPECT_EQ(t->m_persistent, 0);
            EXPECT_EQ(t->m_icmpTypes, 0u);
            EXPECT_EQ(t->m_localPortLow, 0);
            EXPECT_EQ(t->m_localPortHigh, 0xFFFF);
            EXPECT_EQ(t->m_remotePortLow, 0);
            EXPECT_EQ(t->m_remotePortHigh, 0xFFFF);
            EXPECT_LT(t->m_id, kRuleIdRange);
        }
    }
    // RuleCount counts the application's own rules in m_rules; the four template rules do not show
    // up in it.
    EXPECT_EQ(app.RuleCount(), 0);
}

// EffectiveRules hands out a reference to one of the three member lists. The addresses are
// compared, so a copy with equal content would fail. Just ModeAllow and ModeDeny select templates;
// a mode outside the known values, such as 3, 255 or -1, falls back to the application's own
// rules.
TEST(AppRecord, EffectiveRulesFollowTheMode) {
    CHVApp app;
    app.AddRuleCopy(rule(6, 0, 0, 80, 80));
    const struct {
        int32_t mode;
        const RuleList* expected;
    } cases[] = {
        {ModeAllow, &app.m_allowAllRules},
        {ModeDeny, &app.m_denyAllRules},
        {ModeFilter, &app.m_rules},
        {3, &app.m_rules},
        {255, &app.m_rules},
        {-1, &app.m_rules},
    };
    for (const auto& c : cases) {
        app.m_mode = c.mode;
        EXPECT_EQ(&app.EffectiveRules(), c.expected) << "mode " << c.mode;
    }
    CHVApp empty;
    empty.m_mode = ModeDeny;
    EXPECT_EQ(empty.EffectiveRules().size(), 2u) << "deny templates without own rules";
}

// FileName is the text after the last backslash: the whole path when there is none, and empty when
// the path ends in one. The system services key is compared without regard to case, but its
// leading blank belongs to it, so "System services" is an ordinary name.
TEST(AppRecord, FileNameAndSystemServices) {
    const struct {
        std::string path;
        std::string fileName;
        bool systemServices;
    } cases[] = {
        {"C:\\Program Files\\App\\app.exe", "app.exe", false},
        {"notepad.exe", "notepad.exe", false},
        {"C:\\dir\\", "", false},
        {" System services", " System services", true},
        {" SYSTEM Services", " SYSTEM Services", true},
        {"System services", "System services", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        CHVApp app;
        // Assigning m_path reads no file. The constructor that takes a path would read version
        // information as well, which these rows do not need.
        app.m_path = c.path;
        EXPECT_EQ(app.FileName(), c.fileName) << c.path;
        EXPECT_EQ(app.IsSystemServices(), c.systemServices) << c.path;
    }
}

// Case folding touches A to Z only. The third row matches because just the drive letter and the
// extension differ in case; the fourth differs in the second byte of a two-byte character, 0x84
// against 0xA4, and must not match.
TEST(AppCollection, KeysMatchWithoutAsciiCaseOnly) {
    const struct {
        const char* stored;
        const char* asked;
        bool found;
    } cases[] = {
        {"C:\\App\\A.EXE", "c:\\app\\a.exe", true},
        {"C:\\app\\a.exe", "C:\\app\\a.ex", false},
        // Bytes of multi-byte characters compare exactly, as the registry compares value names.
        {"C:\\\xC3\x84.exe", "c:\\\xC3\x84.EXE", true},
        {"C:\\\xC3\x84.exe", "C:\\\xC3\xA4.exe", false},
    };
    for (const auto& c : cases) {
        // Each row needs a fresh collection: the first two rows store the same key in different
        // case, so the second add would be refused in a shared one.
        CHVApps apps;
        ASSERT_NE(apps.AddNewApp(c.stored), nullptr) << c.stored;
        EXPECT_EQ(apps.FindApp(c.asked) != nullptr, c.found) << c.stored << " / " << c.asked;
    }
}

// Two searches with different rules. FindIdenticalRule wants equal protocol, port ranges and ICMP
// types and ignores name and flags. FindCoveredRule wants a stored rule of the same protocol whose
// local and remote ranges both lie inside those of the query.
TEST(AppRecord, FindIdenticalAndCoveredRules) {
    CHVApp app;
    // The returned pointer stays usable while more rules are added, because m_rules holds pointers
    // to the rules and growing it does not move the rules themselves.
    CHVAppResource* wide = app.AddRuleCopy(rule(6, 1024, 65535, 80, 80, RF_ALLOW | RF_OUTBOUND, "wide"));
    CHVAppResource* icmp = app.AddRuleCopy(rule(1, 0, 0, 0, 0));
    icmp->m_icmpTypes = 0x100;
    CHVAppResource* narrow = app.AddRuleCopy(rule(17, 2000, 3000, 53, 53));

    // Same traffic, other name and flags: identical.
    EXPECT_EQ(app.FindIdenticalRule(rule(6, 1024, 65535, 80, 80, RF_INBOUND, "other")), wide);
    EXPECT_EQ(app.FindIdenticalRule(rule(6, 1024, 65535, 80, 81)), nullptr);
    CHVAppResource echo = rule(1, 0, 0, 0, 0);
    EXPECT_EQ(app.FindIdenticalRule(echo), nullptr) << "ICMP types differ";
    echo.m_icmpTypes = 0x100;
    EXPECT_EQ(app.FindIdenticalRule(echo), icmp);

    // The direction of the test matters: the query must contain the rule, not the other way round.
    // Query 2000-2999 misses the narrow rule because that one ends at 3000. In the inverted query
    // the lower bound is 65535, and the wide rule's 1024 already lies below it, so no special
    // check for inverted ranges is needed to get nullptr.
    const struct {
        CHVAppResource query;
        CHVAppResource* expected;
    } covered[] = {
        {rule(6, 1024, 65535, 80, 80), wide},    // equal ranges
        {rule(6, 2000, 3000, 80, 80), nullptr},  // the rule's local range is wider than the query's
        {rule(6, 0, 65535, 0, 65535), wide},     // the query holds the rule
        {rule(17, 0, 65535, 0, 65535), narrow},  // other protocol
        {rule(17, 2000, 2999, 53, 53), nullptr}, // one end outside
        {rule(17, 2000, 3000, 54, 60), nullptr}, // remote range apart
        {rule(6, 65535, 1024, 80, 80), nullptr}, // an inverted query holds nothing
    };
    for (const auto& c : covered)
        EXPECT_EQ(app.FindCoveredRule(c.query), c.expected)
            << c.query.m_protocol << " " << c.query.m_localPortLow << "-" << c.query.m_localPortHigh;
}

// Ids, not positions, identify a rule, so the id of one rule must stay valid when another is
// removed. Removing an id that is no longer there returns false and changes nothing.
TEST(AppRecord, RulesAreAddressedById) {
    CHVApp app;
    CHVAppResource* a = app.AddRuleCopy(rule(6, 0, 0, 80, 80));
    CHVAppResource* b = app.AddRuleCopy(rule(6, 0, 0, 443, 443));
    b->m_persistent = 0;
    // With equal ids the lookups and the removal below could hit either rule, so the test cannot
    // go on.
    ASSERT_NE(a->m_id, b->m_id);
    EXPECT_EQ(app.RuleCount(), 2);
    EXPECT_EQ(app.PersistentRuleCount(), 1);
    EXPECT_EQ(app.FindRuleById(b->m_id), b);
    // The id is copied out first because the removal destroys the rule b points to; reading
    // b->m_id afterwards would touch freed memory.
    const uint32_t bId = b->m_id;
    EXPECT_TRUE(app.RemoveRuleById(bId));
    EXPECT_FALSE(app.RemoveRuleById(bId));
    EXPECT_EQ(app.FindRuleById(bId), nullptr);
    EXPECT_EQ(app.FindRuleById(a->m_id), a);
    app.ClearRules();
    EXPECT_EQ(app.RuleCount(), 0);
    EXPECT_EQ(app.m_allowAllRules.size(), 2u) << "templates are not own rules";
}

// Unlike AddRuleCopy, AddStoredRule assigns no id: a stored record carries neither id nor
// persistence, so the rule keeps 0 and 1. Several stored rules in one application therefore share
// id 0 until the application is copied into a collection.
TEST(AppRecord, StoredRulesStartWithIdZeroAndPersistent) {
    CHVApp app;
    StoredRule record;
    record.name = "Web";
    // Every numeric field gets a different value, so two fields swapped on the way in or out would
    // break the round trip through storedRuleFrom.
    record.protocol = 6;
    record.localPortLow = 1;
    record.localPortHigh = 2;
    record.remotePortLow = 3;
    record.remotePortHigh = 4;
    record.icmpTypes = 5;
    record.flags = 0x3A;
    const CHVAppResource* r = app.AddStoredRule(record);
    EXPECT_EQ(storedRuleFrom(*r), record);
    EXPECT_EQ(r->m_id, 0u);
    EXPECT_EQ(r->m_persistent, 1);
}

// The id range holds 32,768 numbers; an application holding all of them must still get an id, and
// the call must end.
TEST(AppRecord, NewRuleIdEndsWhateverTheIdsInUse) {
    CHVApp app;
    // The rules go straight into m_rules with chosen ids, because AddRuleCopy would pick the ids
    // itself.
    for (uint32_t id = 0; id < kRuleIdRange; ++id) {
        auto r = std::make_unique<CHVAppResource>();
        r->m_id = id;
        app.m_rules.push_back(std::move(r));
    }
    // The rule count stays at 32,768, but one id now lies outside the range, at 32,775. An id
    // taken from the number of rules would be wrong here; the only free number in the range is
    // 12345.
    app.m_rules[12345]->m_id = kRuleIdRange + 7; // leave one gap inside the range
    EXPECT_EQ(app.NewRuleId(), 12345u) << "the last free id of the range";

    app.m_rules[12345]->m_id = 12345;
    // With the range full the ids continue above it, starting at 32,768. NewRuleId reserves
    // nothing: asked again before a rule is added, it gives the same answer, which is why
    // AddRuleCopy below gets this very number and the following call gives 32,769.
    EXPECT_EQ(app.NewRuleId(), kRuleIdRange) << "every id of the range taken";
    CHVAppResource* added = app.AddRuleCopy(rule(6, 0, 0, 1, 1));
    EXPECT_EQ(added->m_id, kRuleIdRange);
    EXPECT_EQ(app.NewRuleId(), kRuleIdRange + 1);
    EXPECT_EQ(ids(app).size(), app.m_rules.size()) << "ids stay unique";
}

// The 3000 rules are equal in content, so this also shows that AddRuleCopy accepts duplicates and
// tells them apart by id alone. As long as the range has free numbers, no id may leave it.
TEST(AppRecord, NewRuleIdsAreUniqueAndInRange) {
    CHVApp app;
    for (int i = 0; i < 3000; ++i)
        app.AddRuleCopy(rule(6, 0, 0, 1, 1));
    const std::set<uint32_t> all = ids(app);
    EXPECT_EQ(all.size(), 3000u);
    EXPECT_LT(*all.rbegin(), kRuleIdRange);
}

// Runs one set of checks over the copy constructor, assignment onto an application that already
// has a rule, and self-assignment. Rules must be copied deeply, with their ids unique inside the
// copy.
TEST(AppRecord, CopiesGetFreshIdsAndEveryOtherField) {
    CHVApp original;
    original.m_path = "C:\\a.exe";
    original.m_version = "1.2";
    original.m_description = "A";
    original.m_company = "Co";
    original.m_mode = ModeDeny;
    // The size needs more than 32 bits: a copy that passed through a 32-bit variable would come
    // out as 2.
    original.m_fileSize = 0x1'0000'0002ULL;
    original.m_lastWriteTime = 99;
    CHVAppResource* kept = original.AddRuleCopy(rule(6, 1, 2, 3, 4, 0x7FE, "kept"));
    kept->m_icmpTypes = 9;
    CHVAppResource* temporary = original.AddRuleCopy(rule(17, 5, 6, 7, 8));
    temporary->m_persistent = 0;

    auto check = [&](const CHVApp& copy) {
        EXPECT_EQ(copy.m_path, "C:\\a.exe");
        EXPECT_EQ(copy.m_version, "1.2");
        EXPECT_EQ(copy.m_description, "A");
        EXPECT_EQ(copy.m_company, "Co");
        EXPECT_EQ(copy.m_mode, ModeDeny);
        EXPECT_EQ(copy.m_fileSize, 0x1'0000'0002ULL);
        EXPECT_EQ(copy.m_lastWriteTime, 99u);
        // Inside a lambda a failed ASSERT leaves just the lambda, so the loop below cannot index
        // past the end while the rest of the test still runs.
        ASSERT_EQ(copy.m_rules.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const CHVAppResource& a = *original.m_rules[i];
            const CHVAppResource& b = *copy.m_rules[i];
            EXPECT_EQ(storedRuleFrom(a), storedRuleFrom(b));
            // Compared separately because the stored form leaves persistence out. One of the two
            // rules is temporary, so a copy that reset the field to its default of 1 would be
            // noticed.
            EXPECT_EQ(a.m_persistent, b.m_persistent);
            EXPECT_NE(&a, &b);
        }
        EXPECT_EQ(ids(copy).size(), 2u);
        EXPECT_EQ(copy.m_allowAllRules.size(), 2u);
        EXPECT_NE(copy.m_allowAllRules[0].get(), original.m_allowAllRules[0].get());
    };
    check(CHVApp(original));

    CHVApp assigned;
    // This rule must be gone after the assignment; check expects exactly the two rules of the
    // original, so appending instead of replacing would give three.
    assigned.AddRuleCopy(rule(47, 0, 0, 0, 0));
    assigned = original;
    check(assigned);

    // Self-assignment, written through a reference so that compilers do not warn about it. An
    // assignment that cleared its own rules before reading the source would lose them here.
    const CHVApp& same = assigned;
    assigned = same;
    check(assigned);
}

// The system services are added third yet must be listed first. The others keep their order of
// insertion, before and after that step.
TEST(AppCollection, SystemServicesComeFirst) {
    CHVApps apps;
    ASSERT_NE(apps.AddNewApp("C:\\a.exe"), nullptr);
    ASSERT_NE(apps.AddNewApp("C:\\b.exe"), nullptr);
    CHVApp services;
    services.m_path = std::string(kSystemServicesKey);
    ASSERT_NE(apps.AddAppCopy(services), nullptr);
    ASSERT_NE(apps.AddNewApp("C:\\c.exe"), nullptr);
    std::vector<std::string> order;
    for (const auto& app : apps)
        order.push_back(app->m_path);
    EXPECT_EQ(order, (std::vector<std::string>{" System services", "C:\\a.exe", "C:\\b.exe", "C:\\c.exe"}));
}

// A second application under the same key is refused with nullptr, whether it is created new or
// copied in, and the first one stays as it was. Adding, finding and removing must all fold case in
// the same way, or a key could be stored that no lookup reaches.
TEST(AppCollection, KeysAreUniqueWithoutRegardToCase) {
    CHVApps apps;
    CHVApp* first = apps.AddNewApp("c:\\app\\a.exe");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(apps.AddNewApp("C:\\App\\A.EXE"), nullptr);
    CHVApp other;
    other.m_path = "C:\\APP\\a.exe";
    other.AddRuleCopy(rule(6, 0, 0, 1, 1));
    EXPECT_EQ(apps.AddAppCopy(other), nullptr);
    EXPECT_EQ(apps.Count(), 1u);
    EXPECT_EQ(apps.FindApp("C:\\APP\\A.exe"), first);
    EXPECT_EQ(first->RuleCount(), 0) << "nothing of the refused copy is stored";
    EXPECT_EQ(apps.FindApp("C:\\app\\b.exe"), nullptr);
    EXPECT_FALSE(apps.RemoveApp("C:\\app\\b.exe"));
    EXPECT_TRUE(apps.RemoveApp("C:\\APP\\A.EXE"));
    EXPECT_TRUE(apps.Empty());
}

TEST(AppCollection, LookupsFollowRemovalsAndClears) {
    CHVApps apps;
    CHVApp* a = apps.AddNewApp("C:\\a.exe");
    ASSERT_NE(apps.AddNewApp("C:\\b.exe"), nullptr);
    CHVApp* c = apps.AddNewApp("C:\\c.exe");
    // The removed entry sits in the middle, so the one behind it moves up a place. Lookups that
    // remembered positions would now be off by one; a and c must still be found, and at their old
    // addresses.
    ASSERT_TRUE(apps.RemoveApp("c:\\B.EXE"));
    EXPECT_EQ(apps.FindApp("C:\\b.exe"), nullptr);
    EXPECT_EQ(apps.FindApp("C:\\A.exe"), a);
    EXPECT_EQ(apps.FindApp("C:\\C.exe"), c);
    // The removed key is free again, under any case, and goes to the end of the list.
    CHVApp* b = apps.AddNewApp("C:\\B.exe");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(apps.FindApp("c:\\b.exe"), b);
    std::vector<std::string> order;
    for (const auto& app : apps)
        order.push_back(app->m_path);
    // The path appears in the case it was added with the second time, "C:\\B.exe", so nothing of
    // the removed entry's spelling survives.
    EXPECT_EQ(order, (std::vector<std::string>{"C:\\a.exe", "C:\\c.exe", "C:\\B.exe"}));

    apps.ClearApps();
    EXPECT_EQ(apps.FindApp("C:\\a.exe"), nullptr);
    // The add succeeds only if clearing also released the keys; a leftover key would make it a
    // duplicate and give nullptr. The pointers a, b and c are dangling from the clear onwards.
    EXPECT_NE(apps.AddNewApp("C:\\a.exe"), nullptr);
    EXPECT_EQ(apps.Count(), 1u);
}

// The size matters as much as the result: with a linear search, finding all 20,000 keys would take
// about 200 million key comparisons.
TEST(AppCollection, EveryKeyOfALargeRuleBaseIsFoundUnderAnyCase) {
    CHVApps apps;
    constexpr int kApps = 20000;
    for (int i = 0; i < kApps; ++i) {
        CHVApp app;
        app.m_path = "C:\\Program Files\\Vendor" + std::to_string(i) + "\\App.exe";
        ASSERT_NE(apps.AddAppCopy(app), nullptr) << i;
    }
    ASSERT_EQ(apps.Count(), size_t(kApps));
    for (int i = 0; i < kApps; ++i) {
        const std::string folded = "c:\\PROGRAM FILES\\vendor" + std::to_string(i) + "\\app.EXE";
        const CHVApp* found = apps.FindApp(folded);
        ASSERT_NE(found, nullptr) << folded;
        // Position i equals the i-th insertion only because no system services entry is added,
        // which would take the front place.
        EXPECT_EQ(found, apps.Apps()[size_t(i)].get()) << "the list keeps the order of insertion";
    }
    // The folders are numbered 0 to 19999, so this is the first key that was never added.
    EXPECT_EQ(apps.FindApp("C:\\Program Files\\Vendor20000\\App.exe"), nullptr);
}

// The source holds two rules with id 0 next to one added with an id of its own. The copy in the
// collection must have three different ids, while persistence and the stored fields come over
// unchanged and in order.
TEST(AppCollection, CopyingIntoACollectionGivesNewIds) {
    CHVApp app;
    app.m_path = "C:\\a.exe";
    CHVAppResource* r = app.AddRuleCopy(rule(6, 0, 0, 80, 80));
    r->m_persistent = 0;
    // Loaded rules all carry id 0 until their application enters a collection.
    app.AddStoredRule(StoredRule{"x", 17, 0, 0, 53, 53, 0, RF_ALLOW});
    app.AddStoredRule(StoredRule{"y", 17, 0, 0, 54, 54, 0, RF_ALLOW});

    CHVApps apps;
    const CHVApp* stored = apps.AddAppCopy(app);
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->RuleCount(), 3);
    EXPECT_EQ(ids(*stored).size(), 3u);
    EXPECT_EQ(stored->m_rules[0]->m_persistent, 0);
    EXPECT_EQ(stored->m_rules[1]->m_persistent, 1);
    EXPECT_EQ(storedRuleFrom(*stored->m_rules[2]), storedRuleFrom(*app.m_rules[2]));
}

TEST(AppCollection, AssignmentCopiesInOrder) {
    CHVApps source;
    // AddNewApp returns nullptr for a key already present, so chaining onto its result relies on
    // each key here being new.
    source.AddNewApp("C:\\a.exe")->AddRuleCopy(rule(6, 0, 0, 1, 1));
    source.AddNewApp(kSystemServicesKey)->AddRuleCopy(rule(17, 0, 0, 2, 2));
    source.AddNewApp("C:\\b.exe");
    EXPECT_EQ(source.TotalRuleCount(), 2);

    CHVApps target;
    target.AddNewApp("C:\\old.exe");
    target = source;
    ASSERT_EQ(target.Count(), 3u);
    EXPECT_EQ(target.FindApp("C:\\old.exe"), nullptr);
    EXPECT_TRUE(target.Apps()[0]->IsSystemServices());
    EXPECT_EQ(target.Apps()[1]->m_path, "C:\\a.exe");
    // The elements are owning pointers, so this compares addresses: source and target must not
    // share an application.
    EXPECT_NE(target.Apps()[1], source.Apps()[1]);
    EXPECT_EQ(target.TotalRuleCount(), 2);

    // Assigning a collection to itself must not clear it before reading from it.
    const CHVApps& same = target;
    target = same;
    EXPECT_EQ(target.Count(), 3u);
    EXPECT_EQ(CHVApps(source).TotalRuleCount(), 2);
    target.ClearApps();
    EXPECT_TRUE(target.Empty());
    EXPECT_EQ(target.TotalRuleCount(), 0);
}

} // namespace
} // namespace hv
