// The decision policy: the answer memory, SmartPass, trusted files, installer chains, training, the
// choice between details window and alert, the verdict routines and process control.

#include "PolicyFixture.h"
#include "events/DSManager.h"
#include "inspection/PermissionStore.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::kAllowToken;
using test::kDenyToken;
using test::kOwnWindowsPath;
using test::Verdict;

// Runs the decision policy against a recording driver and alert sink, then checks what came out
// and what was kept. The first three tests call one part of the policy directly: the answer
// memory, the replay of a session answer, and SmartPass. The last test sends a table of operations
// through DecideOnProcessDetails, with a new DecisionWorld for each row, and reduces the result to
// one Outcome. A verdict can leave three kinds of trace, which are checked apart: the message to
// the driver, a lasting permission or exec flag, and a session answer tied to a PID.
constexpr char kTool[] = "C:\\Apps\\Tool.exe";
constexpr char kOther[] = "C:\\Apps\\Other.exe";

class DecisionPolicyTest : public test::PolicyMachine {};

// The memory keeps one entry per PID, with the path it was filled for and an answer for each type.
// A call for the same PID with a different path means the PID was reused, so the old answers are
// dropped before the call is served.
TEST_F(DecisionPolicyTest, AnswerMemoryBelongsToThePidAndItsPath) {
    enum Op { Store, Lookup };
    struct Step {
        const char* name;
        Op op;
        uint32_t type;
        uint32_t pid;
        const char* path;
        bool allow;           // Store
        LocalAnswer expected; // Lookup
        // Counts processes, not answers: PID 500 with answers for types 3 and 21 is still one
        // entry.
        size_t entriesAfter;
    };
    // The rows share one memory and run in order, so each row starts from what the rows above it
    // left behind. Moving or inserting a row can change the expected answers and sizes of later
    // ones. For example, the kOther lookup empties the memory, so the next kTool lookup finds
    // nothing although kTool had a deny before.
    const Step steps[] = {
        {"nothing stored", Lookup, 3, 500, kTool, false, LocalAnswer::Unknown, 0},
        {"deny stored", Store, 3, 500, kTool, false, LocalAnswer::Unknown, 1},
        {"deny read back", Lookup, 3, 500, kTool, false, LocalAnswer::Deny, 1},
        {"path compared without case", Lookup, 3, 500, "c:\\apps\\TOOL.EXE", false, LocalAnswer::Deny, 1},
        {"another type is unknown", Lookup, 4, 500, kTool, false, LocalAnswer::Unknown, 1},
        {"another PID is unknown", Lookup, 3, 501, kTool, false, LocalAnswer::Unknown, 1},
        {"allow of a second type", Store, 21, 500, kTool, true, LocalAnswer::Unknown, 1},
        {"process starts are kept too", Lookup, 21, 500, kTool, false, LocalAnswer::Allow, 1},
        {"types above 21 are not kept", Store, 22, 500, kTool, true, LocalAnswer::Unknown, 1},
        {"types above 21 are unknown", Lookup, 22, 500, kTool, false, LocalAnswer::Unknown, 1},
        {"reused PID forgets the old answers", Lookup, 3, 500, kOther, false, LocalAnswer::Unknown, 0},
        {"old program's answer is gone for good", Lookup, 3, 500, kTool, false, LocalAnswer::Unknown, 0},
        {"old answers stored again", Store, 3, 500, kTool, false, LocalAnswer::Unknown, 1},
        {"store by the new program", Store, 4, 500, kOther, true, LocalAnswer::Unknown, 1},
        {"new program's answer", Lookup, 4, 500, kOther, false, LocalAnswer::Allow, 1},
        {"old program's type reset by the store", Lookup, 3, 500, kOther, false, LocalAnswer::Unknown, 1},
    };
    CDSManager::CLocalAllow& memory = m_policy->LocalAllow();
    for (const Step& s : steps) {
        const ProcessActivity activity = operation(s.type, s.pid, s.path);
        // Store reports whether the type can be kept. Type 21 is the last one that can, so the row
        // for type 22 expects false and leaves the size at 1.
        if (s.op == Store)
            EXPECT_EQ(memory.Store(activity, s.allow), s.type < kLocalAnswerTypes) << s.name;
        else
            EXPECT_EQ(memory.Lookup(activity), s.expected) << s.name;
        // Checked after lookups as well, because a lookup can change the memory: asking for PID
        // 500 under another path takes the size from 1 to 0.
        EXPECT_EQ(memory.Size(), s.entriesAfter) << s.name;
    }
}

// A deny given for the session is kept in the answer memory, and ApplyLocalAnswer sends it for the
// next matching operation without raising an alert. The replay needs the same PID, path and type.
TEST_F(DecisionPolicyTest, RememberedSessionAnswerIsSentAgainWithoutAlert) {
    // The trace compared further down is collected with logging switched on.
    m_settings.m_log = 1;
    const ProcessActivity activity = operation(6, 500, kTool);
    DriverResponse first(m_device, kAllowToken, kDenyToken, 500);
    // With these two flags the deny goes to the driver and into the answer memory but not into the
    // permission table, as the checks below confirm.
    EXPECT_TRUE(m_policy->DenyVerdict(activity, false, true, &first));

    DriverResponse again(m_device, kAllowToken, kDenyToken, 500);
    EXPECT_TRUE(m_policy->ApplyLocalAnswer(activity, &again));
    EXPECT_EQ(m_device.verdicts, (std::vector<Verdict>{{ioctl::ProcessVerdict, 500, kDenyToken},
                                                       {ioctl::ProcessVerdict, 500, kDenyToken}}));
    // Exactly one line is expected, so the replay is traced and the first verdict adds no line of
    // its own.
    EXPECT_EQ(m_trace, std::vector<std::string>{"CDSManager::CLocalAllow::AllowLocalDeny"});
    EXPECT_FALSE(permission(kTool, 6)) << "a session answer is never stored";

    // PID 500 now belongs to another program. The remembered deny must not carry over, so
    // ApplyLocalAnswer returns false and the driver still has only the two earlier verdicts.
    m_device.process(500, kOther);
    DriverResponse reused(m_device, kAllowToken, kDenyToken, 500);
    EXPECT_FALSE(m_policy->ApplyLocalAnswer(operation(6, 500, kOther), &reused));
    EXPECT_EQ(m_device.verdicts.size(), 2u);
}

// SmartPass sends an allow by itself when PI mode is 1, the target has no "All Operations"
// permission and application training is not running. The pass covers this one operation, so
// nothing may be remembered afterwards.
TEST_F(DecisionPolicyTest, SmartPassAllowsOnceForUnknownTargets) {
    struct Case {
        const char* name;
        uint32_t piMode;
        bool training;
        // Training counts only while quarantine mode is on. The last row sets a training start
        // with mode 0, so training is not in effect and the pass is given.
        uint32_t quarantineMode;
        bool targetAllOperations; // the target's permission entry has "All Operations" allowed
        bool passes;
    };
    const Case cases[] = {
        {"unknown target in PI mode 1", 1, false, 1, false, true},
        {"PI mode 2 monitors everything", 2, false, 1, false, false},
        {"PI mode 0", 0, false, 1, false, false},
        {"known target", 1, false, 1, true, false},
        {"application training", 1, true, 1, false, false},
        {"training start without quarantine mode", 1, true, 0, false, true},
    };
    const std::string target = "C:\\Apps\\Target.exe";
    for (const Case& c : cases) {
        // The fixture lives through the whole table, so the recorded verdicts, the trace and the
        // settings are set anew for each row. Otherwise an allow from the first row would show up
        // in the second.
        m_device.verdicts.clear();
        m_trace.clear();
        m_settings.m_log = 1;
        m_settings.m_quarantineMode = c.quarantineMode;
        m_settings.m_quarantineTrainingFrom = c.training ? test::kNow : 0;
        m_table->SetPIMode(c.piMode);
        // Removed before the optional grant, so that the "known target" row does not make the
        // target known for the two rows after it.
        m_table->RemovePermissionEntry(target);
        if (c.targetAllOperations)
            m_table->SetPermission(target, kCategoryAllOperations, kPermAllowed);
        const ProcessActivity activity = operation(1, 500, kTool);
        DriverResponse response(m_device, kAllowToken, kDenyToken, 500);
        EXPECT_EQ(m_policy->SmartPassApplies(target, activity, &response), c.passes) << c.name;
        // A refused pass must send nothing at all: the operation is still undecided and the caller
        // has to go on with it.
        const std::vector<Verdict> expected =
            c.passes ? std::vector<Verdict>{{ioctl::ProcessVerdict, 500, kAllowToken}}
                     : std::vector<Verdict>{};
        EXPECT_EQ(m_device.verdicts, expected) << c.name;
        EXPECT_EQ(m_trace, c.passes ? std::vector<std::string>{"SmartPass"} : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(m_policy->LocalAllow().Size(), 0u) << c.name;
        EXPECT_FALSE(permission(kTool, 1)) << c.name;
    }
}

// How one decision ended: a verdict sent at once, the details window shown, or an alert queued.
enum class Outcome { Allowed, Denied, Shown, QueuedApplication, QueuedStart };

// One row of the decision table. The defaults describe an ordinary operation with quarantine mode
// on, which ends as a queued application alert with nothing kept, so a row names only what
// differs.
struct DecisionCase {
    const char* name;
    uint32_t type;
    const char* path;                        // the acting path (the parent's for a process start)
    std::vector<std::string> ancestors = {}; // creator, its creator, ...
    uint32_t quarantineMode = 1;
    bool training = false;
    uint32_t approveApp = 0;
    uint32_t approveProcess = 0;
    // Negative means no quarantine entry. Type 0 would be a valid index, so it cannot serve as the
    // "none" value.
    int quarantinedType = -1; // a quarantine entry for the acting path holding 1 at this type
    const char* started = "C:\\Apps\\New.exe";
    Outcome outcome = Outcome::QueuedApplication;
    // True when the answer outlives the run: a permission entry for an operation, or a plain exec
    // flag for a process start.
    bool remembered = false;
    // True when the answer memory holds an answer for this activity afterwards. Installer chains
    // set it for operations, but not for process starts.
    bool session = false;
};

// Derives from the plain world instead of a test fixture, so a test can build as many as it needs,
// one per row.
class DecisionWorld : public test::PolicyWorld {
public:
    static constexpr uint32_t kPid = 500;
    static constexpr uint32_t kNewPid = 77;

    ProcessActivity activityOf(const DecisionCase& c) {
        if (c.type == kProcessStartType)
            return processStart(kPid, c.path, c.started, kNewPid);
        return operation(c.type, kPid, c.path);
    }

    // Must run once on a new world: it only adds processes, parents and quarantine entries and
    // never clears any.
    void arrange(const DecisionCase& c) {
        m_device.process(kPid, c.path);
        uint32_t child = kPid;
        uint32_t pid = 400;
        for (const std::string& path : c.ancestors) {
            m_device.process(pid, path);
            m_device.parents[child] = pid;
            // Links each ancestor to the one before it. With {helper, setup}, helper gets PID 400
            // as parent of 500, then child becomes 400 and pid 399, so setup gets PID 399 as
            // parent of 400.
            child = pid--;
        }
        m_settings.m_quarantineMode = c.quarantineMode;
        m_settings.m_quarantineTrainingFrom = c.training ? test::kNow : 0;
        m_settings.m_approveApp = c.approveApp;
        m_settings.m_approveProcess = c.approveProcess;
        if (c.quarantinedType >= 0) {
            PermissionValues values;
            values.fill(kPermAsk);
            // In the quarantine table, kPermAllowed marks the operation as quarantined, which
            // leads to a deny. With quarantinedType 4, an operation of type 4 is denied, while
            // type 3 stays at kPermAsk and is queued as usual.
            values[c.quarantinedType] = kPermAllowed;
            m_quarantine->Table().appendMonitor(c.path, values);
        }
    }

    Outcome outcome(const ProcessActivity& activity) {
        // The sum catches both an operation that was forgotten and one that was answered twice,
        // such as a verdict sent together with an alert.
        EXPECT_EQ(m_device.verdicts.size() + m_sink.shown.size() + m_sink.queued.size(), 1u)
            << "every operation ends with exactly one verdict or one hand-over";
        if (!m_sink.shown.empty())
            return Outcome::Shown;
        if (!m_sink.queued.empty())
            return m_sink.queues[0] == AlertQueue::ProcessStart ? Outcome::QueuedStart
                                                                : Outcome::QueuedApplication;
        // Reached also when the count check above failed, since EXPECT does not stop the test.
        // With no verdict recorded, at() throws instead of reading past the end.
        const Verdict& v = m_device.verdicts.at(0);
        // The two kinds of verdict use different answers: a process start is answered with 1 or 0,
        // an operation with the allow or deny token handed out by the driver.
        if (activity.type() == kProcessStartType)
            return v.answer == 1 ? Outcome::Allowed : Outcome::Denied;
        return v.answer == kAllowToken ? Outcome::Allowed : Outcome::Denied;
    }

    // Compares the whole flag, so an exec flag that also carries the this-run bit does not count
    // as remembered.
    bool remembered(const DecisionCase& c) {
        if (c.type == kProcessStartType)
            return execFlag(c.started) == kExecAllowed || execFlag(c.started) == kExecBlocked;
        return permission(c.path, c.type).has_value();
    }
};

TEST(DecisionTest, EachOperationEndsInOneWay) {
    // Some rows below keep c_str() pointers into these strings, so the strings must outlive the
    // table and stay unchanged.
    const std::string setup = "C:\\Downloads\\Setup.exe";
    const std::string msiexec = "C:\\Windows\\system32\\msiexec.exe";
    const std::string svchost = "C:\\Windows\\system32\\svchost.exe";
    const std::string helper = "C:\\Apps\\Helper.exe";
    const std::string download = "C:\\Windows\\SoftwareDistribution\\Download\\kb1\\update.exe";
    // Several rows set two conditions at once to fix their order: quarantine mode 0 wins over
    // training, and training wins over approve-each-alert. The initializers must follow the field
    // order of DecisionCase.
    const DecisionCase cases[] = {
        {.name = "own executable is trusted",
         .type = 1,
         .path = kOwnWindowsPath,
         .outcome = Outcome::Allowed,
         .remembered = true},
        {.name = "trust does not cover process starts",
         .type = 21,
         .path = kOwnWindowsPath,
         .outcome = Outcome::QueuedStart},
        {.name = "creator named setup.exe",
         .type = 3,
         .path = kTool,
         .ancestors = {setup},
         .outcome = Outcome::Allowed,
         .session = true},
        {.name = "creator named setup.exe in another case",
         .type = 3,
         .path = kTool,
         .ancestors = {"C:\\X\\SETUP.EXE"},
         .outcome = Outcome::Allowed,
         .session = true},
        {.name = "creator is msiexec",
         .type = 1,
         .path = kTool,
         .ancestors = {msiexec},
         .outcome = Outcome::Allowed,
         .session = true},
        {.name = "grandparent named setup.exe",
         .type = 1,
         .path = kTool,
         .ancestors = {helper, setup},
         .outcome = Outcome::Allowed,
         .session = true},
        {.name = "grandparent is svchost, parent a download",
         .type = 1,
         .path = kTool,
         .ancestors = {download, svchost},
         .outcome = Outcome::Allowed,
         .session = true},
        {.name = "parent svchost with the acting program a download",
         .type = 1,
         .path = download.c_str(),
         .ancestors = {svchost},
         .outcome = Outcome::Allowed,
         .session = true},
        {.name = "parent svchost, ordinary program", .type = 1, .path = kTool, .ancestors = {svchost}},
        {.name = "unknown creator", .type = 1, .path = kTool},
        {.name = "creator without a path", .type = 1, .path = kTool, .ancestors = {""}},
        {.name = "great-grandparent is not asked",
         .type = 1,
         .path = kTool,
         .ancestors = {helper, helper, setup}},
        {.name = "process start by an installer",
         .type = 21,
         .path = msiexec.c_str(),
         .outcome = Outcome::Allowed},
        {.name = "process start of a download by svchost",
         .type = 21,
         .path = svchost.c_str(),
         .started = download.c_str(),
         .outcome = Outcome::Allowed},
        {.name = "process start whose acting process setup.exe created",
         .type = 21,
         .path = helper.c_str(),
         .ancestors = {setup},
         .outcome = Outcome::Allowed},
        {.name = "process start without a parent path",
         .type = 21,
         .path = "",
         .ancestors = {setup},
         .outcome = Outcome::QueuedStart},
        {.name = "quarantine mode 0 shows everything",
         .type = 1,
         .path = kTool,
         .quarantineMode = 0,
         .training = true,
         .outcome = Outcome::Shown},
        {.name = "application training learns",
         .type = 4,
         .path = kTool,
         .training = true,
         .outcome = Outcome::Allowed,
         .remembered = true},
        {.name = "training asks about process starts",
         .type = 21,
         .path = kTool,
         .training = true,
         .outcome = Outcome::QueuedStart},
        {.name = "training before approve-each-alert",
         .type = 4,
         .path = kTool,
         .training = true,
         .approveApp = 1,
         .outcome = Outcome::Allowed,
         .remembered = true},
        {.name = "approve each alert", .type = 4, .path = kTool, .approveApp = 1, .outcome = Outcome::Shown},
        {.name = "approve each alert is not for process starts",
         .type = 21,
         .path = kTool,
         .approveApp = 1,
         .outcome = Outcome::QueuedStart},
        {.name = "approve each process",
         .type = 21,
         .path = kTool,
         .approveProcess = 1,
         .outcome = Outcome::Shown},
        {.name = "approve each process is not for operations", .type = 4, .path = kTool, .approveProcess = 1},
        {.name = "quarantined operation",
         .type = 4,
         .path = kTool,
         .quarantinedType = 4,
         .outcome = Outcome::Denied},
        {.name = "quarantine of another operation", .type = 3, .path = kTool, .quarantinedType = 4},
        {.name = "ordinary operation", .type = 19, .path = kTool},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world per row keeps permissions, session answers and process links of one row from
        // deciding the next.
        DecisionWorld fresh;
        fresh.arrange(c);
        const ProcessActivity activity = fresh.activityOf(c);
        fresh.m_policy->DecideOnProcessDetails(fresh.details(activity));
        EXPECT_EQ(fresh.outcome(activity), c.outcome);
        EXPECT_EQ(fresh.remembered(c), c.remembered);
        // Looks up the same activity that was decided, so PID and path match and the lookup itself
        // cannot drop the entry.
        EXPECT_EQ(fresh.m_policy->LocalAllow().Lookup(activity) != LocalAnswer::Unknown, c.session);
    }
}

} // namespace
} // namespace hv
