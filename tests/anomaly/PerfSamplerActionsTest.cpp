// What the interface thread does with a sampling pass: execution control over the running processes
// and the performance alert with its show rules.

#include "anomaly/ExecutionControl.h"
#include "anomaly/PerfAlert.h"
#include "inspection/InspectionMachine.h"
#include "trust/Publishers.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// Checks the two actions that follow a sampling pass. CExecutionControl looks up each sampled path
// in the permission table, ends blocked programs through a callback, adds unknown ones during
// training and saves the list when it has grown. CPerfAlertRaiser takes a departure, passes it
// through the show rules and hands the finished fields to a hook. Both reach the outside through
// callbacks, which the fixtures replace with recorders. The permission block has to exist before
// execution control does anything, and it also carries the detection switch.
constexpr char kBlocked[] = "C:\\Apps\\blocked.exe";
constexpr char kAllowed[] = "C:\\Apps\\allowed.exe";
constexpr char kNewcomer[] = "C:\\Apps\\newcomer.exe";
// Native programs of this host have no extension; the list holds them as "...\\blocked.exe".
constexpr char kNativeBlocked[] = "C:\\Apps\\blocked";
// Kept apart from kNewcomer to show that a path without an extension is listed under the same
// entry as the one ending in ".exe".
constexpr char kNativeNewcomer[] = "C:\\Apps\\newcomer";

class SamplerActionsTest : public test::InspectionMachine {
protected:
    // Builds the table without a permission block, so that a test can also see the state before
    // one exists. Tests that need a block call makeBlock.
    SamplerActionsTest() {
        PermissionSources sources;
        sources.iniPath = m_files.file("absent-dhv.ini");
        sources.ownPath = "C:\\Norvelle\\HV6.exe";
        table = std::make_unique<CPermissionTable>(*m_reg, device, sources);
    }

    // Called again for each case on the same table. Callers clear the list they are about to use,
    // so that entries of an earlier case cannot decide the next one.
    PermissionBlock& makeBlock() {
        PermissionBlock* block = table->CreatePermissionBlock();
        EXPECT_NE(block, nullptr);
        return *block;
    }

    // Builds a second table over the same registry with a block of its own. An entry found there
    // has been saved, not merely kept in the memory of the first table.
    std::unique_ptr<CPermissionTable> reloadedTable() {
        PermissionSources sources;
        sources.iniPath = m_files.file("absent-dhv.ini");
        auto other = std::make_unique<CPermissionTable>(*m_reg, device, sources);
        EXPECT_NE(other->CreatePermissionBlock(), nullptr);
        return other;
    }

    test::TempDir m_files;
    test::RecordingDevice device;
    // Declared after device, which its constructor is given, so the table is destroyed first.
    std::unique_ptr<CPermissionTable> table;
};

// One sampled process against a list that holds one entry or none. The columns ended and learned
// are never both true: a blocked program is already listed, and only an unlisted one can be
// learned.
struct ExecCase {
    const char* what;
    uint32_t detectUnknown;
    bool training;
    SampledProcess process;
    std::optional<uint8_t> flag; // the entry the list holds for the path, if any
    bool ended;
    bool learned;
};

// Ending needs detection on and a blocked flag, lasting or for this run; training makes no
// difference to it. Learning needs detection on, training and an unlisted path. PIDs 0 and 4 are
// not ended even when their path is blocked, and PID 3 is not learned.
TEST_F(SamplerActionsTest, ExecutionControlEndsBlockedAndLearnsDuringTraining) {
    const ExecCase cases[] = {
        {"blocked is ended", 1, false, {300, kBlocked}, kExecBlocked, true, false},
        {"blocked for this run is ended", 1, false, {300, kBlocked}, kExecBlockedThisRun, true, false},
        {"allowed keeps running", 1, false, {300, kAllowed}, kExecAllowed, false, false},
        {"allowed for this run keeps running", 1, false, {300, kAllowed}, kExecAllowedThisRun, false, false},
        {"detection off: blocked keeps running", 0, false, {300, kBlocked}, kExecBlocked, false, false},
        {"PID 4 is never ended", 1, false, {4, kBlocked}, kExecBlocked, false, false},
        {"PID 0 is never ended", 1, false, {0, kBlocked}, kExecBlocked, false, false},
        {"new program during training is learned", 1, true, {300, kNewcomer}, std::nullopt, false, true},
        {"new program after training is left", 1, false, {300, kNewcomer}, std::nullopt, false, false},
        {"PID 3 is never learned", 1, true, {3, kNewcomer}, std::nullopt, false, false},
        {"detection off: nothing learned", 0, true, {300, kNewcomer}, std::nullopt, false, false},
        {"blocked during training is still ended", 1, true, {300, kBlocked}, kExecBlocked, true, false},
        {"blocked native program is ended", 1, false, {300, kNativeBlocked}, kExecBlocked, true, false},
        {"native program allowed for this run keeps running",
         1,
         true,
         {300, kNativeNewcomer},
         kExecAllowedThisRun,
         false,
         false},
        {"new native program during training is learned",
         1,
         true,
         {300, kNativeNewcomer},
         std::nullopt,
         false,
         true},
    };
    for (const ExecCase& c : cases) {
        PermissionBlock& block = makeBlock();
        block.clearExec();
        // This switch governs both halves: with 0, neither is a blocked program ended nor a new
        // one learned.
        block.setDetectUnknown(c.detectUnknown);
        if (c.flag) {
            ASSERT_TRUE(table->SetExecFlag(c.process.path, *c.flag)) << c.what;
        }
        std::vector<uint32_t> ended;
        // The first callback answers whether training is on, the second ends a process and tells
        // whether that worked. Recording the PIDs shows what was really asked for, independent of
        // the counts in the outcome.
        CExecutionControl control(*table, {[&] { return c.training; },
                                           [&](uint32_t pid) {
                                               ended.push_back(pid);
                                               return true;
                                           }});
        const ExecutionControlOutcome outcome = control.Apply(std::vector<SampledProcess>{c.process});
        EXPECT_EQ(!ended.empty(), c.ended) << c.what;
        EXPECT_EQ(outcome.learned == 1, c.learned) << c.what;
        // An entry exists afterwards only if it was set above or has just been learned. Ending a
        // program therefore keeps its entry, and a program left alone is not added in passing.
        EXPECT_EQ(table->FindExecEntry(c.process.path).has_value(), c.flag.has_value() || c.learned)
            << c.what;
    }
}

TEST_F(SamplerActionsTest, LearnedProgramsAreSavedOnceWithTheAllowedFlag) {
    for (const char* program : {kNewcomer, kNativeNewcomer}) {
        SCOPED_TRACE(program);
        PermissionBlock& block = makeBlock();
        // Needed between the two turns: both paths are stored as "c:\apps\newcomer.exe", so
        // without it the native program would find the entry of the first turn and learn nothing.
        block.clearExec();
        block.setDetectUnknown(1);
        CExecutionControl control(*table, {[] { return true; }, [](uint32_t) { return true; }});
        // PID 301 runs the same program as 300, and 302 has no known path. Only the first leads to
        // an entry, so the count is 1.
        const std::vector<SampledProcess> pass = {{300, program}, {301, program}, {302, ""}};
        const ExecutionControlOutcome outcome = control.Apply(pass);
        EXPECT_EQ(outcome.learned, 1u) << "a second process of the same program finds it listed";
        EXPECT_TRUE(outcome.saved);

        const auto reloaded = reloadedTable();
        const auto entry = reloaded->FindExecEntry(program);
        ASSERT_TRUE(entry);
        // The stored path is in lower case and has the extension even when the sampled path had
        // none. Lookups by the original spelling still find it.
        EXPECT_EQ(reloaded->Block()->execPath(*entry), "c:\\apps\\newcomer.exe");
        // The flag is the lasting one, not kExecAllowedThisRun, so the program stays allowed after
        // a restart.
        EXPECT_EQ(reloaded->Block()->execFlag(*entry), kExecAllowed);

        // Nothing new at the next pass: nothing learned, and the list is not written again.
        const ExecutionControlOutcome next = control.Apply(pass);
        EXPECT_EQ(next.learned, 0u);
        EXPECT_FALSE(next.saved);
        EXPECT_EQ(block.execCount(), 1u);
    }
}

// makeBlock is not called on purpose. Training is on and the program is new, so it would be
// learned if there were a list to put it in.
TEST_F(SamplerActionsTest, ExecutionControlWithoutABlockDoesNothing) {
    bool asked = false;
    // The assignment inside the return both notes the call and reports success to the caller.
    CExecutionControl control(*table, {[] { return true; }, [&](uint32_t) { return asked = true; }});
    const ExecutionControlOutcome outcome = control.Apply(std::vector<SampledProcess>{{300, kNewcomer}});
    EXPECT_FALSE(asked);
    EXPECT_EQ(outcome.learned, 0u);
}

// The outcome counts processes that were ended, not attempts: the path is blocked and the callback
// is asked, but its false keeps the count at 0.
TEST_F(SamplerActionsTest, ProcessTheEndingRoutineRefusesIsNotCountedAsEnded) {
    PermissionBlock& block = makeBlock();
    block.setDetectUnknown(1);
    ASSERT_TRUE(table->SetExecFlag(kBlocked, kExecBlocked));
    CExecutionControl control(*table, {[] { return false; }, [](uint32_t) { return false; }});
    EXPECT_EQ(control.Apply(std::vector<SampledProcess>{{300, kBlocked}}).ended, 0u);
}

// The performance alert.

constexpr char kWorker[] = "C:\\Apps\\worker.exe";

// Adds a rule base that denies kWorker and hooks that record what is shown, on top of the
// permission table of the base fixture.
class PerfAlertTest : public SamplerActionsTest {
protected:
    PerfAlertTest() {
        CHVApp denied;
        denied.m_path = kWorker;
        denied.m_mode = ModeDeny;
        apps.AddAppCopy(denied);
        // The alert counts as open from the first show until a test sets open to false or empties
        // shown. Before anything was shown it is closed, although open starts as true.
        hooks.alertOpen = [this] { return !shown.empty() && open; };
        hooks.isSystemProcess = [](const std::string& path) {
            return path == "C:\\Windows\\system32\\csrss.exe";
        };
        hooks.isOwnOrTrusted = [](const std::string& path) { return path == "C:\\Trusted\\signed.exe"; };
        // Supplies a name together with a "not verified" result, so the field test can see that
        // both end up in the publisher text.
        hooks.verifyPublisher = [](const std::string&, std::string& publisher) {
            publisher = "Contoso";
            return kPublisherNotVerified;
        };
        hooks.beep = [this] { ++beeps; };
        hooks.show = [this](const PerfAlertFields& fields) { shown.push_back(fields); };
    }

    // Only the path and the PID vary between tests. The instance name "worker" matters when the
    // path is empty, because the title then falls back to it.
    static PerfDeparture departure(std::string path, uint32_t pid = 42) {
        return {pid, std::move(path), "worker", "The thread count departs.", nullptr};
    }

    CHVApps apps;
    PerfAlertHooks hooks;
    std::vector<PerfAlertFields> shown;
    bool open = true;
    int beeps = 0;
};

// A denial in the rule base silences the alert by itself only when there is no permission table.
// With a table, the ProcessMonitor entry has to deny as well: no entry, allowed or ask all let the
// alert through. System, own and trusted programs stay silent whatever the table holds.
TEST_F(PerfAlertTest, ShowRules) {
    struct Case {
        const char* what;
        std::string path;
        bool withTable;
        std::optional<uint8_t> category18; // the ProcessMonitor entry of the path, if any
        bool shown;
    };
    const Case cases[] = {
        {"an ordinary program", "C:\\Apps\\other.exe", true, std::nullopt, true},
        {"denied by the rule base, no permission table", kWorker, false, std::nullopt, false},
        {"denied by the rule base, no ProcessMonitor entry", kWorker, true, std::nullopt, true},
        {"denied by the rule base and category 18", kWorker, true, kPermDenied, false},
        {"denied by the rule base, category 18 allowed", kWorker, true, kPermAllowed, true},
        {"denied by the rule base, category 18 asks", kWorker, true, kPermAsk, true},
        {"a critical system process", "C:\\Windows\\system32\\csrss.exe", true, std::nullopt, false},
        {"own or trusted", "C:\\Trusted\\signed.exe", true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        PermissionBlock& block = makeBlock();
        // Removes the entry of the case before; kWorker is used several times, and the "no entry"
        // case depends on it.
        block.clearMonitor();
        if (c.category18) {
            ASSERT_TRUE(table->SetPermission(c.path, kCategoryAllOperations, *c.category18)) << c.what;
        }
        // Also closes the alert, since the alertOpen hook looks at this list. Otherwise the cases
        // after the first shown one would be dropped as arriving while it is open.
        shown.clear();
        CPerfAlertRaiser raiser(&apps, c.withTable ? table.get() : nullptr, hooks);
        EXPECT_EQ(raiser.Raise(departure(c.path)), c.shown) << c.what;
        EXPECT_EQ(shown.size(), c.shown ? 1u : 0u) << c.what;
    }
}

TEST_F(PerfAlertTest, FieldsOfTheShownAlert) {
    CPerfAlertRaiser raiser(&apps, table.get(), hooks);
    PerfDeparture found = departure("C:\\Apps\\Burner.exe", 1234);
    ASSERT_TRUE(raiser.Raise(found));
    ASSERT_EQ(shown.size(), 1u);
    // The title takes the file name out of the path with its letter case kept, followed by the
    // PID.
    EXPECT_EQ(shown[0].title, "Burner.exe (PID 1234)");
    EXPECT_EQ(shown[0].message, "The thread count departs.");
    EXPECT_EQ(shown[0].publisher, publisherText("Contoso", kPublisherNotVerified));
    EXPECT_EQ(shown[0].pid, 1234u);
    EXPECT_EQ(beeps, 1);

    // A process whose image the host did not know is named by its counter instance.
    open = false;
    ASSERT_TRUE(raiser.Raise(departure("", 7)));
    EXPECT_EQ(shown.back().title, "worker (PID 7)");
}

// A departure that meets an open alert is lost, not queued: Raise returns false, nothing is shown
// and no beep sounds. The same program has to depart again after closing to be shown.
TEST_F(PerfAlertTest, DeparturesWhileTheAlertIsOpenAreDropped) {
    CPerfAlertRaiser raiser(&apps, table.get(), hooks);
    // Two departures of one pass: the first opens the window, the second finds it open.
    EXPECT_TRUE(raiser.Raise(departure("C:\\Apps\\a.exe", 10)));
    EXPECT_FALSE(raiser.Raise(departure("C:\\Apps\\b.exe", 11)));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].pid, 10u);
    EXPECT_EQ(beeps, 1);
    // Once closed, the next departure shows again.
    open = false;
    EXPECT_TRUE(raiser.Raise(departure("C:\\Apps\\b.exe", 11)));
}

} // namespace
} // namespace hv
