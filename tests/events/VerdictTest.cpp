// The allow and deny verdicts with their effects on the permission table and the quarantine, refused
// and missing alerts, process control, and the answers of the controller without windows.

#include "PolicyFixture.h"
#include "events/DSManager.h"
#include "inspection/PermissionStore.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::kAllowToken;
using test::kDenyToken;
using test::Verdict;

// Tests pass the paths in mixed case but look up the saved values in lower case, as
// "c:\\apps\\tool.exe", so they also check that a program's name is normalised before it is
// stored.
constexpr char kTool[] = "C:\\Apps\\Tool.exe";
constexpr char kNew[] = "C:\\Apps\\New.exe";
// A native program without an extension, listed as "c:\\apps\\new.exe" as well.
constexpr char kNativeNew[] = "C:\\Apps\\New";
// The quarantine keeps its entries under its own root, apart from kProcessMonitorKey. A denied
// program can therefore have a value in both places, and the tests check the two separately.
const std::string kQuarantineMonitor = std::string(kQuarantineRoot) + kProcessMonitorSubKey;
const std::string kQuarantineExec = std::string(kQuarantineRoot) + kPerm2ExecSubKey;

// The fixture's device, host and quarantine collect results for a whole test. Tests that loop over
// cases with lasting effects build a PolicyWorld for each case instead.
class VerdictTest : public test::PolicyMachine {};

TEST_F(VerdictTest, RememberedAllowStoresAndReleasesTheQuarantineAtOnce) {
    const ProcessActivity activity = operation(4, 500, kTool);
    // The refusal has to exist first, in the table and as a saved value. Otherwise the later
    // checks that it is gone would pass without the verdict releasing anything.
    ASSERT_TRUE(m_quarantine->RecordRefusal({2, kTool, 500}));
    ASSERT_TRUE(hasValue(kQuarantineMonitor, "c:\\apps\\tool.exe"));

    DriverResponse response(m_device, kAllowToken, kDenyToken, 500);
    EXPECT_TRUE(m_policy->AllowVerdict(activity, true, false, &response));
    EXPECT_EQ(m_device.verdicts, (std::vector<Verdict>{{ioctl::ProcessVerdict, 500, kAllowToken}}));
    EXPECT_EQ(permission(kTool, 4), kPermAllowed);
    EXPECT_TRUE(hasValue(kProcessMonitorKey, "c:\\apps\\tool.exe")) << "a remembered grant is saved";
    EXPECT_FALSE(m_quarantine->Table().findMonitor(kTool)) << "the whole quarantine entry is released";
    EXPECT_FALSE(hasValue(kQuarantineMonitor, "c:\\apps\\tool.exe"))
        << "the release is saved with the grant, so a crash cannot bring the refusal back";
    // A remembered allow triggers one rebuild, while the remembered deny in the next test triggers
    // none.
    EXPECT_EQ(m_perfRebuilds, 1);
    // The grant went to the permission table, so no second copy may remain in the local allow
    // list.
    EXPECT_EQ(m_policy->LocalAllow().Size(), 0u);
}

TEST_F(VerdictTest, RememberedDenyStoresAndQuarantines) {
    // Type 14 is chosen because its denial covers two entries: the verdict is for 14, yet 13 must
    // read as denied too.
    const ProcessActivity activity = operation(14, 500, kTool);
    DriverResponse response(m_device, kAllowToken, kDenyToken, 500);
    EXPECT_TRUE(m_policy->DenyVerdict(activity, true, false, &response));
    EXPECT_EQ(m_device.verdicts, (std::vector<Verdict>{{ioctl::ProcessVerdict, 500, kDenyToken}}));
    EXPECT_EQ(permission(kTool, 13), kPermDenied);
    EXPECT_EQ(permission(kTool, 14), kPermDenied);
    EXPECT_TRUE(hasValue(kProcessMonitorKey, "c:\\apps\\tool.exe"));
    EXPECT_TRUE(hasValue(kQuarantineMonitor, "c:\\apps\\tool.exe"));
    EXPECT_EQ(m_perfRebuilds, 0);
}

TEST_F(VerdictTest, ProcessStartsSetTheExecutionFlag) {
    struct Case {
        const char* name;
        bool allow;
        bool remember;
        // Decides whether a deny also ends the acting process. Only the kEndProcessOnBlock row
        // expects that; with 0 the start is denied and no process is ended.
        int32_t actionOnBlock;
        uint8_t flag;
        // Each case starts with a refusal already recorded, so true means the entry is still there
        // after the verdict. Only the remembered allow removes it; an allow for this run leaves it
        // in place.
        bool quarantined; // the started program is in the quarantine's execution list afterwards
        bool ended;       // the acting process was ended
    };
    const Case cases[] = {
        {"remembered allow", true, true, kNothingOnBlock, kExecAllowed, false, false},
        {"allow for this run", true, false, kNothingOnBlock, kExecAllowedThisRun, true, false},
        {"remembered deny", false, true, kNothingOnBlock, kExecBlocked, true, false},
        {"deny for this run", false, false, kNothingOnBlock, kExecBlockedThisRun, true, false},
        {"deny that ends the process", false, false, kEndProcessOnBlock, kExecBlockedThisRun, true, true},
        {"deny that would end a thread", false, false, 0, kExecBlockedThisRun, true, false},
    };
    // Both spellings must end at the same saved name, "c:\\apps\\new.exe", so the six cases run
    // twice with identical expectations.
    for (const char* program : {kNew, kNativeNew}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program) + ": " + c.name);
            // A fresh world per case keeps verdicts, flags and ended processes from one case out
            // of the exact comparisons of the next.
            test::PolicyWorld world;
            world.m_device.process(500, kTool);
            ASSERT_TRUE(world.m_quarantine->RecordRefusal({kProcessStartType, program, 77}));
            // Two processes are involved: 500 is the one acting and 77 the one being started. The
            // verdict must go to 77, but ending on block must hit 500.
            const ProcessActivity activity = processStart(500, kTool, program, 77, c.actionOnBlock);
            InformExecResponse response(world.m_device, 77);
            if (c.allow)
                EXPECT_TRUE(world.m_policy->AllowVerdict(activity, c.remember, true, &response));
            else
                EXPECT_TRUE(world.m_policy->DenyVerdict(activity, c.remember, true, &response));
            // Process starts are answered with plain 1 or 0, not with the allow and deny tokens
            // used for other operations.
            EXPECT_EQ(world.m_device.verdicts,
                      (std::vector<Verdict>{{ioctl::ProcessStartVerdict, 77, c.allow ? 1u : 0u}}));
            EXPECT_EQ(world.execFlag(program), c.flag);
            EXPECT_EQ(world.m_quarantine->Table().findExec(program).has_value(), c.quarantined);
            // Only a remembered verdict is saved. A verdict for this run still sets the flag
            // checked above, but must leave no value behind.
            EXPECT_EQ(world.hasValue(kPerm2ExecKey, "c:\\apps\\new.exe"), c.remember);
            EXPECT_EQ(world.m_host.terminated,
                      c.ended ? std::vector<uint32_t>{500} : std::vector<uint32_t>{});
        }
    }
}

TEST_F(VerdictTest, WithoutPermissionTableTheOperationIsStillAnswered) {
    // Remembering is requested below but there is no table to write to. The driver must still get
    // both answers, and the quarantine must stay untouched even by the deny.
    auto policy = makePolicy(nullptr);
    const ProcessActivity activity = operation(4, 500, kTool);
    // Different PIDs let the recorded verdicts show which response sent which token.
    DriverResponse allow(m_device, kAllowToken, kDenyToken, 500);
    DriverResponse deny(m_device, kAllowToken, kDenyToken, 501);
    EXPECT_TRUE(policy->AllowVerdict(activity, true, true, &allow));
    EXPECT_TRUE(policy->DenyVerdict(operation(4, 501, kTool), true, true, &deny));
    EXPECT_EQ(m_device.verdicts, (std::vector<Verdict>{{ioctl::ProcessVerdict, 500, kAllowToken},
                                                       {ioctl::ProcessVerdict, 501, kDenyToken}}));
    EXPECT_FALSE(permission(kTool, 4));
    EXPECT_EQ(policy->LocalAllow().Size(), 0u);
    EXPECT_FALSE(m_quarantine->Table().findMonitor(kTool));
}

TEST_F(VerdictTest, OperationsNobodyCanAskAboutAreRefusedOnce) {
    struct Case {
        const char* name;
        bool noSink;
        uint32_t type;
    };
    const Case cases[] = {
        {"queue refuses an application alert", false, 4},
        {"queue refuses a process-start alert", false, kProcessStartType},
        {"no alert sink for an alert", true, 4},
        {"no alert sink for a details window", true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PolicyWorld world;
        world.m_sink.refuseItems = true;
        if (c.noSink)
            world.m_policy->SetAlertSink(nullptr);
        // This case is picked out by the end of its name, so renaming it would silently turn it
        // into a repeat of the case before it.
        if (std::string_view(c.name).ends_with("details window"))
            world.m_settings.m_quarantineMode = 0;
        world.m_device.process(500, kTool);
        const ProcessActivity activity =
            c.type == kProcessStartType ? processStart(500, kTool, kNew, 77) : operation(c.type, 500, kTool);
        world.m_policy->DecideOnProcessDetails(world.details(activity));
        // Exactly one verdict is required, and the assertion stops the test before the index below
        // could read an empty list.
        ASSERT_EQ(world.m_device.verdicts.size(), 1u);
        EXPECT_EQ(world.m_device.verdicts[0].answer, c.type == kProcessStartType ? 0u : kDenyToken);
        // A refusal given because nobody could be asked is not the user's decision, so it must not
        // become a stored permission or a lasting block.
        EXPECT_FALSE(world.permission(kTool, c.type));
        EXPECT_NE(world.execFlag(kNew), kExecBlocked);
        EXPECT_EQ(world.m_policy->LocalAllow().Size(), 0u);
    }
}

TEST_F(VerdictTest, QueuedItemsCarryTitleLayoutAndPublisher) {
    m_device.process(500, kTool);
    m_policy->DecideOnProcessDetails(details(operation(4, 500, kTool)));
    m_policy->DecideOnProcessDetails(details(processStart(500, kTool, kNew, 77)));
    // A started PID of 0 stands for unknown. The three calls are made in the order in which the
    // queued items are indexed below.
    m_policy->DecideOnProcessDetails(details(processStart(500, kTool, kNew, 0)));
    ASSERT_EQ(m_sink.queued.size(), 3u);
    EXPECT_EQ(m_sink.queued[0]->title, "Tool.exe (PID 500)");
    EXPECT_EQ(m_sink.queued[0]->layout, kLayoutApplicationAlert);
    EXPECT_EQ(m_sink.queued[1]->title, "New.exe (PID 77)");
    EXPECT_EQ(m_sink.queued[1]->layout, kLayoutProcessStartAlert);
    EXPECT_EQ(m_sink.queued[2]->title, "New.exe") << "no PID suffix when the started PID is unknown";
    for (const auto& item : m_sink.queued) {
        EXPECT_EQ(item->publisherState, kPublisherNoSignature);
        EXPECT_TRUE(item->publisherText.ends_with(" (no signature)")) << item->publisherText;
        ASSERT_TRUE(item->details);
        EXPECT_TRUE(item->details->response);
    }
    EXPECT_TRUE(m_device.verdicts.empty()) << "the queued items own their operations";
}

TEST_F(VerdictTest, SystemProcessesAreNeitherEndedNorSuspended) {
    struct Case {
        const char* name;
        const char* path; // nullptr: the driver knows no path
        bool refused;
    };
    // Protection follows the full path, whatever its case or its system root form, not the file
    // name: lsass.exe under C:\\Apps may be ended. A process without a known path is not protected
    // either.
    const Case cases[] = {
        {"lsass", "C:\\Windows\\system32\\lsass.exe", true},
        {"other case", "c:\\WINDOWS\\System32\\CSRSS.EXE", true},
        {"system root form", "\\SystemRoot\\system32\\winlogon.exe", true},
        {"ordinary program", kTool, false},
        {"system program name elsewhere", "C:\\Apps\\lsass.exe", false},
        {"system program missing from this machine", "C:\\Windows\\system32\\smss.exe", false},
        {"no path known", nullptr, false},
    };
    // Each case gets its own PID, starting at 601, so a path registered for one case cannot answer
    // for another. The last case depends on this, as it registers none.
    uint32_t pid = 600;
    for (const Case& c : cases) {
        ++pid;
        if (c.path)
            m_device.process(pid, c.path);
        EXPECT_EQ(m_policy->EndProcess(pid), !c.refused) << c.name;
        EXPECT_EQ(m_policy->SuspendProcess(pid), !c.refused) << c.name;
        // The return value alone is not enough: a refused call must never reach the host, and an
        // accepted one must reach it once with this PID.
        const std::vector<uint32_t> called = c.refused ? std::vector<uint32_t>{} : std::vector<uint32_t>{pid};
        EXPECT_EQ(m_host.terminated, called) << c.name;
        EXPECT_EQ(m_host.suspended, called) << c.name;
        // The host is shared by all cases, so its lists are emptied before the next exact
        // comparison.
        m_host.terminated.clear();
        m_host.suspended.clear();
    }
}

} // namespace
} // namespace hv
