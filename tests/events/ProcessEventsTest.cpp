// Process-operation records taken through one dispatcher step: what each operation type reads,
// records, says and logs, the answers given at once (system processes, the quarantine, SmartPass, the
// answer memory, the execution list, training and trust), the repeat alerts, and that every held
// operation ends with exactly one verdict or is handed over with its verdict object.

#include "events/ProcessEvents.h"

#include "FakeEventAlerts.h"
#include "PolicyFixture.h"
#include "events/Dispatcher.h"
#include "logging/LogDatabase.h"
#include "platform/Diagnostics.h"
#include "platform/Files.h"
#include "trust/Publishers.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace hv {
namespace {

using test::kAllowToken;
using test::kDenyToken;
using test::Verdict;

// Acting and target PIDs lie above 8, because the handler answers PIDs 0, 4 and 8 at once as
// system processes and such a record would not reach the paths these tests look at.
constexpr uint32_t kActorPid = 1200;
constexpr char kActor[] = "C:\\Apps\\actor.exe";
constexpr uint32_t kTargetPid = 1300;
constexpr char kTarget[] = "C:\\Apps\\target.exe";
constexpr uint32_t kThread = 77; // a thread of the target
// A module handle is looked up together with the PID that passed it. The host's map is keyed by
// {kActorPid, kModule}, so the same handle under another PID resolves to an empty name.
constexpr uint32_t kModule = 0x400000;
constexpr char kHookDll[] = "C:\\Apps\\hook.dll";
// Key, file and port objects share one name map in FakeDevice, so their numbers 5, 6 and 7 must
// stay different.
constexpr uint32_t kKeyObject = 5;
// The same key in two spellings: the driver reports the kernel form, while messages and log rows
// carry the shown form. The activity of a registry write holds both.
constexpr char kKernelKey[] = "\\REGISTRY\\MACHINE\\SOFTWARE\\Run";
constexpr char kShownKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Run";
constexpr uint32_t kFileObject = 6;
constexpr char kHostsFile[] = "C:\\Windows\\system32\\drivers\\etc\\hosts";
constexpr uint32_t kPortObject = 7;
constexpr char kPortName[] = "\\BaseNamedObjects\\Port";
constexpr uint32_t kNewPid = 1400;
constexpr char kNewProgram[] = "C:\\Apps\\fresh.exe";
// A native program without an extension: the lists hold it as "c:\\apps\\fresh.exe".
constexpr char kNativeProgram[] = "C:\\Apps\\fresh";

// Builds a record as the driver would send it, with `params` filling the slots from 0 upwards. The
// two answers differ from each other and from the 0 and 1 used for process starts, so a verdict
// shows which kind of answer was sent and that it was taken from this record.
NotificationRecord operationRecord(uint8_t type, uint32_t pid, std::vector<uint32_t> params,
                                   uint32_t allow = kAllowToken, uint32_t deny = kDenyToken) {
    NotificationRecord record;
    record.setTime(133'000'000'000'000'000ull);
    record.setClass(kProcessOperationClass);
    record.setType(type);
    record.setPid(pid);
    record.setAllowAnswer(allow);
    record.setDenyAnswer(deny);
    for (size_t i = 0; i < params.size(); ++i)
        record.setParameter(i, params[i]);
    return record;
}

// A process start: the parent acts, the new process waits.
NotificationRecord startRecord(uint32_t ask) {
    // Parameter 0 is the PID the verdict has to name, not the record's own PID. Parameter 2 is the
    // ask flag: when it is not zero, the handler shows the repeat alert even if the execution list
    // already has an answer.
    return operationRecord(kProcessStartType, kActorPid, {kNewPid, kActorPid, ask});
}

using Value = std::variant<uint32_t, std::string>;

// What was appended to an activity, read back in the order it was written; nothing when the area
// holds more or less than `expected` describes.
std::vector<Value> readValues(const ProcessActivity& activity, const std::vector<Value>& expected) {
    // The area carries no type marks, so `expected` decides how each value is read. A number takes
    // 4 bytes and a text its length plus a terminator. For a registry write the shown key takes
    // 31+1 bytes, the kernel key 30+1 and the number 4, so the offset must end at 67.
    std::vector<Value> values;
    size_t offset = 0;
    for (const Value& want : expected) {
        if (std::holds_alternative<uint32_t>(want)) {
            // A missing number or text is replaced by a marker that no case expects, so the
            // comparison fails with a readable value and the loop goes on.
            values.emplace_back(activity.parameterU32(offset).value_or(0xBAD));
            offset += 4;
        } else {
            const std::string text = activity.parameterText(offset).value_or("<none>");
            values.emplace_back(text);
            offset += text.size() + 1;
        }
    }
    // Comparing the values alone would not notice bytes left over behind the last one. The extra
    // element makes the two vectors differ in size, and for types that expect no values, such as 9
    // and 12, this is the whole check.
    if (offset != activity.parameterLength())
        values.emplace_back(std::string("<more in the area>"));
    return values;
}

// The policy's machine plus what a dispatcher step adds: the object names, the thread and module
// queries, a log database and the alert windows.
class EventWorld : public test::PolicyWorld {
public:
    // The base class has already built the context and the policy, and the member initialisers
    // have built m_handler, before this body runs. The log and alert pointers are therefore put
    // into the context after the handler was created, which relies on the handler looking them up
    // there when a record arrives.
    EventWorld() {
        // Process training ended long ago; a test starts it when it needs it.
        m_settings.m_procFrom = test::kNow - 30 * kSecondsPerDay;
        m_device.process(kActorPid, kActor);
        m_device.process(kTargetPid, kTarget);
        // The new process is registered with the actor as its parent, which matches the PIDs in
        // startRecord. Tests that need another image path call process() again for the same PID
        // and overwrite this one.
        m_device.process(kNewPid, kNewProgram, kActorPid);
        m_device.names = {{kKeyObject, kKernelKey}, {kFileObject, kHostsFile}, {kPortObject, kPortName}};
        m_host.owners[kThread] = kTargetPid;
        m_host.modules[{kActorPid, kModule}] = kHookDll;
        m_logDb.open(m_files.file("hvlog.db"));

        m_context->log = &m_logDb;
        m_context->alerts = &m_alerts;
    }

    // Goes straight to the handler and so skips the dispatcher's choice by record class. The last
    // test covers that choice.
    void handle(const NotificationRecord& record) { m_handler.Handle(record); }

    // Every operation reaches the policy unless a test lets SmartPass judge it.
    void noSmartPass() { m_table->SetPIMode(0); }

    std::vector<ProcessLogRow> logRows() { return m_logDb.processRows(); }

    // How many ways the held operation of `record` was settled: verdicts sent for it, and details
    // windows that took its verdict object to the policy's sink or to the alert windows.
    int settlements(const NotificationRecord& record) const {
        // A start is settled under the PID of the waiting process, 1400 in parameter 0, while the
        // record's own PID is the parent, 1200. Counting by the record's PID would miss its
        // verdict.
        const bool start = record.type() == kProcessStartType;
        const uint32_t pid = start ? record.parameter(0) : record.pid();
        int count = 0;
        for (const Verdict& verdict : m_device.verdicts)
            count += verdict.pid == pid ? 1 : 0;
        // A details object counts only while it still owns a verdict object, since that is what
        // can answer the driver later. The repeat alert for a quarantined ordinary operation has
        // no details and adds 0, because its refusal was already sent and counted above.
        const auto holds = [&](const ProcessDetails* details) {
            return details && details->response ? 1 : 0;
        };
        for (const auto& details : m_sink.shown)
            count += holds(details.get());
        for (const auto& item : m_sink.queued)
            count += holds(item->details.get());
        for (const auto& queued : m_alerts.queued)
            count += holds(queued.item.processDetails.get());
        return count;
    }

    LogDatabase m_logDb;
    test::FakeEventAlerts m_alerts;
    // Declared last and built from the base class's context and policy, which are complete by the
    // time members are initialised.
    CProcessEventHandler m_handler{*m_context, *m_policy};
};

// The fixture is a world itself, and tests that loop over cases build further worlds beside it.
// Each world resets the shared drive map and machine environment when it is built and again when
// it goes, so a case does not work with the folders of the one before.
class ProcessEventsTest : public ::testing::Test, public EventWorld {};

// None of the programs under C:\Apps is ever written to the test's drive, so the alerts are
// expected to show the text for a missing signature. It comes from the same function the program
// offers, which keeps the wording out of the tests.
const std::string kNoSignature = publisherText("", kPublisherNoSignature);

// One row of expectations: the record's parameters, the values the activity must then hold in
// order, the message for the user and the four info columns of the log row. Columns a row leaves
// out are empty strings and are compared as such.
struct TypeCase {
    uint8_t type;
    std::vector<uint32_t> params;
    std::vector<Value> values;
    std::string message;
    std::array<std::string, 4> log;
};

// Parameters are partly resolved and partly passed on. Type 5 names thread 77, and the host turns
// it into PID 1300 for the message. Type 4 turns a module handle into the DLL's path through the
// acting PID. Types 13 and 14 use their fifth parameter, the target PID, for the message and log
// but leave it out of the activity. Type 16 drops its third parameter, while type 17 keeps both
// numbers.
const std::vector<TypeCase>& typeCases() {
    // Some expected values have no counterpart in the record. Type 2 gets two parameters but
    // writes five values, the last three being 0, and types 1 and 5 write an access mask first.
    // Type 8 logs the port's name without storing it in the activity. Process starts have their
    // own tests, because their verdict works differently.
    static const std::vector<TypeCase> cases = {
        {0,
         {kTargetPid},
         {kTarget, kTarget, kTarget},
         "An attempt to create a process has been detected.\r\nCommand line: C:\\Apps\\target.exe",
         {"target.exe"}},
        {1,
         {kTargetPid},
         {0x1F0FFFu, 0u, kTargetPid},
         "An attempt to open a foreign process has been detected.\r\nTarget PID: 1300\r\nImage Name: "
         "target.exe",
         {"target.exe"}},
        {2,
         {kTargetPid, 0x55},
         {kTargetPid, 0x55u, 0u, 0u, 0u},
         "An attempt to create a remote thread has been detected.\r\nTarget PID: 1300\r\nImage Name: "
         "target.exe",
         {"target.exe"}},
        {3,
         {kTargetPid},
         {kTargetPid, 0u},
         "An attempt to terminate a foreign process has been detected.\r\nTarget PID: 1300\r\nImage Name: "
         "target.exe",
         {"target.exe"}},
        {4,
         {0xD, kModule, 9},
         {0xDu, 0u, kModule, 9u, kHookDll},
         "An attempt to set a global windows hook has been detected.\r\nImage Path:C:\\Apps\\hook.dll",
         {kHookDll}},
        {5,
         {kThread},
         {0x1F03FFu, 0u, kThread},
         "An attempt to open a foreign thread has been detected.\r\nTarget PID: 1300\r\nThread: 77\r\nImage "
         "Name: target.exe",
         {"target.exe"}},
        {6,
         {kTargetPid},
         {kTargetPid},
         "An attempt to debug a foreign process has been detected.\r\nTarget PID: 1300\r\nImage Name: "
         "target.exe",
         {"target.exe"}},
        {7, {0x1B}, {0x1Bu}, "A potential threat to keyboard logging access has been detected.", {"0x1b"}},
        {8,
         {kTargetPid, kPortObject},
         {kTargetPid},
         "An attempt to communicate a foreign process has been detected.\r\nTarget PID: 1300\r\nImage Name: "
         "target.exe",
         {"target.exe", kPortName}},
        {9, {}, {}, "A potential threat to network traffic interception has been detected.", {}},
        {12, {}, {}, "A potential threat to physical memory direct access has been detected.", {}},
        {13,
         {0x20A, 0x10, 1, 2, kTargetPid},
         {0x20Au, 0x10u, 1u, 2u},
         "An attempt to send a message to a window has been detected.\r\nTarget Window: 0x20a\r\nImage Name: "
         "target.exe",
         {"target.exe", "0x10", "0x1", "0x2"}},
        {14,
         {0x20A, 0x111, 0xFFFFFFFF, 0, kTargetPid},
         {0x20Au, 0x111u, 0xFFFFFFFFu, 0u},
         "An attempt to post a message to a window has been detected.\r\nTarget Window: 0x20a\r\nImage Name: "
         "target.exe",
         {"target.exe", "0x111", "0xffffffff", "0x0"}},
        {16,
         {kKeyObject, 3, 4},
         {kShownKey, kKernelKey, 3u},
         "An attempt to write to a protected registry area has been detected.\r\nKey Path: "
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Run",
         {kShownKey}},
        {17,
         {kFileObject, 8, 9},
         {kHostsFile, 8u, 9u},
         "An attempt to access to a protected file object has been detected.\r\nFile Path: "
         "C:\\Windows\\system32\\drivers\\etc\\hosts",
         {kHostsFile}},
        {19,
         {kTargetPid, kThread, 5},
         {kTargetPid, kThread, 5u},
         "An attempt to terminate a foreign thread has been detected.\r\nTarget TID: 77\r\nImage Name: "
         "target.exe\r\nTarget PID: 1300",
         {"target.exe"}},
    };
    return cases;
}

// Each type gets its own world, so that exactly one alert and one log row can be demanded.
// SmartPass has to be off, as it would allow types 1, 5, 13 and 14 on a target the permission
// table does not know.
TEST_F(ProcessEventsTest, EachOperationTypeIsDescribedAskedAboutAndLogged) {
    for (const TypeCase& c : typeCases()) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type));
        EventWorld world;
        world.noSmartPass();
        world.handle(operationRecord(c.type, kActorPid, c.params));

        EXPECT_TRUE(world.m_device.verdicts.empty()) << "the user is asked";
        ASSERT_EQ(world.m_sink.queued.size(), 1u);
        EXPECT_EQ(world.m_sink.queues[0], AlertQueue::Application);
        const ProcessDetails& details = *world.m_sink.queued[0]->details;
        EXPECT_EQ(details.message, c.message);
        EXPECT_EQ(details.activity.type(), c.type);
        EXPECT_EQ(details.activity.pid(), kActorPid);
        EXPECT_EQ(details.activity.threadId(), 0u);
        EXPECT_EQ(details.activity.path(), kActor);
        EXPECT_EQ(details.activity.actionOnBlock(), 0);
        EXPECT_EQ(readValues(details.activity, c.values), c.values);
        // An ordinary operation is handed over with a DriverResponse that keeps the acting PID and
        // both answers from the record. Whoever closes the alert later needs nothing else to
        // release the operation.
        const auto* response = dynamic_cast<const DriverResponse*>(details.response.get());
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->pid(), kActorPid);
        EXPECT_EQ(response->allowAnswer(), kAllowToken);
        EXPECT_EQ(response->denyAnswer(), kDenyToken);

        // The row is written when the question is put, before anybody has answered it.
        const auto rows = world.logRows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].reason, c.type);
        EXPECT_EQ(rows[0].application, kActor);
        EXPECT_EQ(rows[0].info, c.log);
    }
}

// A failed lookup must not drop the operation, since the process would stay held without an
// answer. The handler still asks, leaves the unknown name empty and prints the numbers it has. PID
// 1201 is unknown to the fake driver, so the second record also covers an actor without a path.
TEST_F(ProcessEventsTest, UnresolvedTargetsAndObjectsLeaveTheirTextsEmpty) {
    noSmartPass();
    m_device.names.clear();
    handle(operationRecord(17, kActorPid, {kFileObject, 0, 0}));
    handle(operationRecord(3, kActorPid + 1, {999}));
    ASSERT_EQ(m_sink.queued.size(), 2u);
    EXPECT_EQ(m_sink.queued[0]->details->message,
              "An attempt to access to a protected file object has been detected.\r\nFile Path: ");
    EXPECT_EQ(m_sink.queued[1]->details->activity.path(), "") << "an unknown acting process has no path";
    EXPECT_EQ(
        m_sink.queued[1]->details->message,
        "An attempt to terminate a foreign process has been detected.\r\nTarget PID: 999\r\nImage Name: ");
}

TEST_F(ProcessEventsTest, SystemProcessesAreAllowedAtOnceWithoutAlertOrLog) {
    for (uint32_t pid : {0u, 4u, 8u}) {
        SCOPED_TRACE(pid);
        EventWorld world;
        world.handle(operationRecord(1, pid, {kTargetPid}));
        EXPECT_EQ(world.m_device.verdicts, (std::vector<Verdict>{{ioctl::ProcessVerdict, pid, kAllowToken}}));
        EXPECT_TRUE(world.m_sink.queued.empty());
        EXPECT_TRUE(world.m_alerts.queued.empty());
        EXPECT_TRUE(world.logRows().empty());
    }
    // A start by a system process is released by the start's own verdict.
    {
        // The answer is 1 and not the record's allow token, and it goes to the started PID. The
        // ask flag is set here too, yet no repeat alert appears, so the check for system processes
        // comes before it.
        EventWorld world;
        world.handle(operationRecord(kProcessStartType, 4, {kNewPid, 4, 1}));
        EXPECT_EQ(world.m_device.verdicts, (std::vector<Verdict>{{ioctl::ProcessStartVerdict, kNewPid, 1}}));
        EXPECT_TRUE(world.m_alerts.queued.empty());
        EXPECT_TRUE(world.logRows().empty());
    }
    // PID 9 is an ordinary process.
    noSmartPass();
    // Together with PID 8 above this fixes the upper limit. SmartPass is off because it would
    // otherwise allow this operation as well and hide the difference.
    handle(operationRecord(1, 9, {kTargetPid}));
    EXPECT_TRUE(m_device.verdicts.empty());
    EXPECT_EQ(m_sink.queued.size(), 1u);
}

// The quarantine is consulted before the policy, and a match on type and application sends the
// deny token at once. The alert merely informs the user, so it carries the activity but no verdict
// object.
TEST_F(ProcessEventsTest, QuarantinedOperationIsRefusedWithARepeatAlert) {
    m_settings.m_log = 1;
    ASSERT_TRUE(m_quarantine->RecordRefusal({3, kActor, kActorPid}));
    handle(operationRecord(3, kActorPid, {kTargetPid}));

    EXPECT_EQ(m_device.verdicts, (std::vector<Verdict>{{ioctl::ProcessVerdict, kActorPid, kDenyToken}}));
    EXPECT_TRUE(m_sink.queued.empty()) << "the policy is not asked";
    EXPECT_TRUE(logRows().empty());
    ASSERT_EQ(m_alerts.queued.size(), 1u);
    const auto& [queue, item] = m_alerts.queued[0];
    EXPECT_EQ(queue, AlertQueue::Application);
    EXPECT_EQ(item.templateId, kLayoutApplicationRepeat);
    EXPECT_EQ(item.repeat, 1u);
    EXPECT_EQ(item.network, 0u);
    EXPECT_EQ(item.displayName, "actor.exe (PID 1200)");
    EXPECT_EQ(item.publisherText, kNoSignature);
    EXPECT_EQ(item.activity.type(), 3u);
    EXPECT_EQ(item.activity.pid(), kActorPid);
    EXPECT_EQ(item.activity.threadId(), 0u);
    EXPECT_EQ(item.activity.path(), kActor);
    EXPECT_EQ(item.processDetails, nullptr) << "the operation is already answered";
    // The whole trace is compared, so both the order of the steps and the absence of further lines
    // are checked: record received, quarantine matched, alert titled.
    EXPECT_EQ(m_trace, (std::vector<std::string>{"IPC log type:3, PID 1200", "quarantine C:\\Apps\\actor.exe",
                                                 "item.m_strTitle actor.exe (PID 1200)"}));
}

// A refusal is kept per operation type. One recorded for type 3 leaves type 6 by the same program
// and PID open, and the user is asked.
TEST_F(ProcessEventsTest, QuarantineOfAnotherOperationTypeDoesNotRefuseAtOnce) {
    noSmartPass();
    ASSERT_TRUE(m_quarantine->RecordRefusal({3, kActor, kActorPid}));
    handle(operationRecord(6, kActorPid, {kTargetPid}));
    EXPECT_TRUE(m_alerts.queued.empty());
    EXPECT_EQ(m_sink.queued.size(), 1u) << "asked as usual";
}

TEST_F(ProcessEventsTest, QuarantinedApplicationInDontAskAgainIsRefusedSilently) {
    ASSERT_TRUE(m_quarantine->RecordRefusal({3, kActor, kActorPid}));
    // The spelling differs from kActor in case alone, so the comparison has to ignore case. With
    // the same quarantine entry but without this list the refusal would come with a repeat alert.
    m_settings.m_dontAskAgain = {"c:\\APPS\\Actor.EXE"};
    handle(operationRecord(3, kActorPid, {kTargetPid}));
    EXPECT_EQ(m_device.verdicts, (std::vector<Verdict>{{ioctl::ProcessVerdict, kActorPid, kDenyToken}}));
    EXPECT_TRUE(m_alerts.queued.empty());
    EXPECT_TRUE(m_sink.queued.empty());
    EXPECT_TRUE(logRows().empty());
}

// An unknown target is one without an entry in the permission table. Type 5 reaches its target
// through the owner of thread 77, types 13 and 14 through the fifth parameter. The answer is not
// stored, so the next such operation is judged afresh and can end differently once the target has
// an entry.
TEST_F(ProcessEventsTest, SmartPassAllowsOperationsOnUnknownTargets) {
    m_settings.m_log = 1;
    for (const auto& [type, params] :
         std::vector<std::pair<uint8_t, std::vector<uint32_t>>>{{1, {kTargetPid}},
                                                                {5, {kThread}},
                                                                {13, {1, 2, 3, 4, kTargetPid}},
                                                                {14, {1, 2, 3, 4, kTargetPid}}}) {
        SCOPED_TRACE(int(type));
        EventWorld world;
        world.m_settings.m_log = 1;
        world.handle(operationRecord(type, kActorPid, params));
        EXPECT_EQ(world.m_device.verdicts,
                  (std::vector<Verdict>{{ioctl::ProcessVerdict, kActorPid, kAllowToken}}));
        EXPECT_TRUE(world.m_sink.queued.empty());
        EXPECT_TRUE(world.logRows().empty());
        EXPECT_EQ(world.m_policy->LocalAllow().Size(), 0u) << "nothing is remembered";
        EXPECT_EQ(world.m_trace.back(), "SmartPass");
    }
    // Other types are never passed this way, and a known target is not.
    handle(operationRecord(3, kActorPid, {kTargetPid}));
    // Giving the target an entry makes it known, and the type 1 operation that passed in the loop
    // above is now asked about. With the type 3 operation before it, that makes two queued alerts.
    ASSERT_TRUE(m_table->SetPermission(kTarget, kCategoryAllOperations, kPermAllowed));
    handle(operationRecord(1, kActorPid, {kTargetPid}));
    EXPECT_TRUE(m_device.verdicts.empty());
    EXPECT_EQ(m_sink.queued.size(), 2u);
}

// A stored answer is found again by what `earlier` sets: type, PID and path. It holds nothing
// about the target, yet it settles the type 3 operation on PID 1300. For type 4 an equal entry is
// stored and must be passed over.
TEST_F(ProcessEventsTest, AnswerMemorySettlesRepeatsButNeverAGlobalHook) {
    noSmartPass();
    for (uint8_t type : {3, 4}) {
        ProcessActivity earlier(type);
        earlier.setPid(kActorPid);
        earlier.setPath(kActor);
        m_policy->LocalAllow().Store(earlier, false);
    }
    handle(operationRecord(3, kActorPid, {kTargetPid}));
    EXPECT_EQ(m_device.verdicts, (std::vector<Verdict>{{ioctl::ProcessVerdict, kActorPid, kDenyToken}}));
    EXPECT_TRUE(m_sink.queued.empty());
    // Answers from memory leave no log row, whereas the hook below, which is asked about, leaves
    // one.
    EXPECT_TRUE(logRows().empty());

    m_device.verdicts.clear();
    handle(operationRecord(4, kActorPid, {0, kModule, 0}));
    EXPECT_TRUE(m_device.verdicts.empty());
    ASSERT_EQ(m_sink.queued.size(), 1u) << "a hook reaches the policy every time";
    EXPECT_EQ(m_sink.queued[0]->details->activity.type(), 4u);
    EXPECT_EQ(logRows().size(), 1u);
}

// The record names PID 1300 as well, but for a broadcast the window value wins and the target's
// image name is not used. Both types run in one world, so the newest alert and the newest row are
// read with back().
TEST_F(ProcessEventsTest, BroadcastWindowNamesItsTargetBroadcast) {
    noSmartPass();
    for (uint8_t type : {13, 14}) {
        handle(operationRecord(type, kActorPid, {kBroadcastWindow, 0x1A, 0, 0, kTargetPid}));
        ASSERT_FALSE(m_sink.queued.empty());
        EXPECT_NE(
            m_sink.queued.back()->details->message.find("Target Window: 0xffff\r\nImage Name: Broadcast"),
            std::string::npos)
            << m_sink.queued.back()->details->message;
        EXPECT_EQ(logRows().back().info[0], "Broadcast");
    }
}

// These numbers are passed over without even a verdict object, so a driver must not hold an
// operation under them. One world serves all of them, as nothing may pile up in it. 20 and 22 are
// the neighbours of the process start, type 21.
TEST_F(ProcessEventsTest, UnusedTypesGetNoVerdictAlertOrLog) {
    for (uint8_t type : {10, 11, 15, 18, 20, 22, 100, 255}) {
        SCOPED_TRACE(int(type));
        handle(operationRecord(type, kActorPid, {kTargetPid, 1, 2, 3, 4, 5}));
    }
    EXPECT_TRUE(m_device.verdicts.empty());
    EXPECT_TRUE(m_sink.queued.empty());
    EXPECT_TRUE(m_sink.shown.empty());
    EXPECT_TRUE(m_alerts.queued.empty());
    EXPECT_TRUE(logRows().empty());
}

// With the ask flag at 0 the list answers alone. The permanent and this-run flags give the same
// answer, 1 for allowed and 0 for blocked. Two program spellings times four flags make eight
// worlds.
TEST_F(ProcessEventsTest, ProcessStartSettledByTheExecutionList) {
    struct Case {
        uint8_t flag;
        uint32_t answer;
    };
    for (const char* program : {kNewProgram, kNativeProgram}) {
        for (const Case c : {Case{kExecAllowed, 1}, Case{kExecAllowedThisRun, 1}, Case{kExecBlocked, 0},
                             Case{kExecBlockedThisRun, 0}}) {
            SCOPED_TRACE(std::string(program) + " " + std::to_string(c.flag));
            EventWorld world;
            // The decision was stored through the ".exe" form; the driver names the bare file.
            ASSERT_TRUE(world.m_table->SetExecFlag(kNewProgram, c.flag));
            // Replaces the path set by the constructor. For "C:\Apps\fresh" the lookup must add
            // ".exe" to find the entry stored above, otherwise the start would be unknown and the
            // user would be asked.
            world.m_device.process(kNewPid, program, kActorPid);
            world.handle(startRecord(0));
            EXPECT_EQ(world.m_device.verdicts,
                      (std::vector<Verdict>{{ioctl::ProcessStartVerdict, kNewPid, c.answer}}));
            EXPECT_TRUE(world.m_sink.queued.empty());
            EXPECT_TRUE(world.m_sink.shown.empty());
            EXPECT_TRUE(world.m_alerts.queued.empty());
            EXPECT_TRUE(world.logRows().empty());
            // A this-run flag must not turn into a permanent one merely because a start was
            // matched against it.
            EXPECT_EQ(world.execFlag(kNewProgram), c.flag) << "the list is only read";
        }
    }
}

TEST_F(ProcessEventsTest, ProcessStartDuringProcessTrainingIsAllowedAndRemembered) {
    // The settings' clock stands still at kNow, so a training that begins at kNow is running. The
    // start is answered with 1 and stored under the permanent flag, which lets the list answer
    // after training has ended.
    m_settings.m_procFrom = test::kNow;
    handle(startRecord(0));
    EXPECT_EQ(m_device.verdicts, (std::vector<Verdict>{{ioctl::ProcessStartVerdict, kNewPid, 1}}));
    EXPECT_EQ(execFlag(kNewProgram), kExecAllowed);
    EXPECT_TRUE(m_sink.queued.empty());
    EXPECT_TRUE(logRows().empty());
}

// No list entry, quarantine entry or training applies, so the policy has to ask. The alert goes to
// the process-start queue and holds an InformExecResponse for the new PID.
TEST_F(ProcessEventsTest, UnknownProcessStartIsHandedToThePolicyAndLogged) {
    m_settings.m_log = 1;
    handle(startRecord(0));
    EXPECT_TRUE(m_device.verdicts.empty());
    ASSERT_EQ(m_sink.queued.size(), 1u);
    EXPECT_EQ(m_sink.queues[0], AlertQueue::ProcessStart);
    const ProcessDetails& details = *m_sink.queued[0]->details;
    EXPECT_EQ(details.message, "This process was not identified during the training period.\r\nApplication "
                               "path: C:\\Apps\\fresh.exe\r\nParent Application: C:\\Apps\\actor.exe");
    EXPECT_EQ(details.activity.type(), kProcessStartType);
    EXPECT_EQ(details.activity.pid(), kActorPid);
    EXPECT_EQ(details.activity.path(), kActor) << "the parent acts";
    EXPECT_EQ(details.activity.actionOnBlock(), kNothingOnBlock);
    // The started path stands three times in front of the PID. "C:\Apps\fresh.exe" has 17
    // characters and takes 18 bytes with its terminator, so the PID lies at offset 54 and the area
    // ends at 58. Code that reads the PID has to step over all three texts first.
    const std::vector<Value> values = {kNewProgram, kNewProgram, kNewProgram, kNewPid};
    EXPECT_EQ(readValues(details.activity, values), values);
    const auto* response = dynamic_cast<const InformExecResponse*>(details.response.get());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->processId(), kNewPid);

    const auto rows = logRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].reason, int32_t(kProcessStartType));
    EXPECT_EQ(rows[0].info, (std::array<std::string, 4>{"fresh.exe"}));
    EXPECT_EQ(rows[0].mode, kNothingOnBlock);
    // The two LOG_REASON_IPC_INFORMEXEC lines name the started process first and its parent
    // second, once as PIDs and once as paths.
    EXPECT_EQ(m_trace, (std::vector<std::string>{
                           "IPC log type:21, PID 1200", "LOG_REASON_IPC_INFORMEXEC (1400,1200)",
                           "LOG_REASON_IPC_INFORMEXEC (C:\\Apps\\fresh.exe,C:\\Apps\\actor.exe)"}));
}

// Either a quarantine entry or a nonzero ask flag leads to the repeat alert, and 1 and 7 both
// count as set. Unlike a quarantined ordinary operation the start is not refused beforehand: the
// alert owns the verdict object, and the process waits until it is answered.
TEST_F(ProcessEventsTest, ProcessStartAskedAgainGetsTheRepeatAlertHoldingTheStart) {
    struct Case {
        const char* name;
        uint32_t ask;
        bool quarantined;
        const char* program = kNewProgram; // the path the driver names
        const char* shown = "fresh.exe";
    };
    for (const Case c : {Case{"quarantined", 0, true}, Case{"ask flag", 1, false}, Case{"both", 7, true},
                         Case{"quarantined native program", 0, true, kNativeProgram, "fresh"}}) {
        SCOPED_TRACE(c.name);
        EventWorld world;
        world.m_device.process(kNewPid, c.program, kActorPid);
        // The execution list does not answer a start the driver insists on asking about.
        if (c.ask != 0) {
            ASSERT_TRUE(world.m_table->SetExecFlag(kNewProgram, c.quarantined ? kExecBlocked : kExecAllowed));
        }
        if (c.quarantined) {
            // The entry is stored under the ".exe" form in the native case too, so the quarantine
            // has to match "C:\Apps\fresh" against it. The alert still shows the bare name the
            // driver gave.
            ASSERT_TRUE(world.m_quarantine->RecordRefusal({kProcessStartType, kNewProgram, kNewPid}));
        }
        world.handle(startRecord(c.ask));

        EXPECT_TRUE(world.m_device.verdicts.empty()) << "the alert's answer settles the start";
        EXPECT_TRUE(world.m_sink.queued.empty());
        EXPECT_TRUE(world.logRows().empty());
        ASSERT_EQ(world.m_alerts.queued.size(), 1u);
        const auto& [queue, item] = world.m_alerts.queued[0];
        EXPECT_EQ(queue, AlertQueue::ProcessStart);
        EXPECT_EQ(item.templateId, kLayoutProcessStartRepeat);
        EXPECT_EQ(item.repeat, 1u);
        EXPECT_EQ(item.displayName, c.shown);
        EXPECT_EQ(item.publisherText, kNoSignature);
        EXPECT_EQ(item.activity.type(), kProcessStartType);
        ASSERT_NE(item.processDetails, nullptr);
        const auto* response = dynamic_cast<const InformExecResponse*>(item.processDetails->response.get());
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->processId(), kNewPid);
    }
}

// Here the repeat alert is replaced by an immediate 0. The refusal is also written to the
// execution list as a permanent block, so later starts with the ask flag at 0 are answered from
// there. The list entry differs in case from the stored path and must still match.
TEST_F(ProcessEventsTest, ProcessStartInDontAskAgainIsRefusedAndRemembered) {
    ASSERT_TRUE(m_quarantine->RecordRefusal({kProcessStartType, kNewProgram, kNewPid}));
    m_settings.m_dontAskAgain = {"C:\\apps\\FRESH.exe"};
    handle(startRecord(0));
    EXPECT_EQ(m_device.verdicts, (std::vector<Verdict>{{ioctl::ProcessStartVerdict, kNewPid, 0}}));
    EXPECT_EQ(execFlag(kNewProgram), kExecBlocked);
    EXPECT_TRUE(m_alerts.queued.empty());
    EXPECT_TRUE(m_sink.queued.empty());
    EXPECT_TRUE(logRows().empty());
}

// With no verdict a process would hang, and with two the second would answer something already
// released. The 16 ordinary types and both kinds of start are each run through four situations, 72
// worlds in all, whatever route the answer takes.
TEST_F(ProcessEventsTest, EveryHeldOperationIsSettledExactlyOnce) {
    enum class Situation { Asked, Remembered, Quarantined, Refused };
    std::vector<NotificationRecord> records;
    for (const TypeCase& c : typeCases())
        records.push_back(operationRecord(c.type, kActorPid, c.params));
    records.push_back(startRecord(0));
    records.push_back(startRecord(1));
    for (const NotificationRecord& record : records) {
        for (Situation situation :
             {Situation::Asked, Situation::Remembered, Situation::Quarantined, Situation::Refused}) {
            SCOPED_TRACE(testing::Message()
                         << "type " << int(record.type()) << " situation " << int(situation));
            EventWorld world;
            ProcessActivity earlier(record.type());
            earlier.setPid(kActorPid);
            earlier.setPath(kActor);
            switch (situation) {
            // SmartPass stays on in this situation, so types 1, 5, 13 and 14 are settled by a
            // verdict and the other ordinary types by an alert. Either way the count is 1.
            case Situation::Asked:
                break;
            case Situation::Remembered:
                world.noSmartPass();
                // A hook, type 4, is not answered from memory and is queued instead, which also
                // counts as one settlement.
                world.m_policy->LocalAllow().Store(earlier, true);
                break;
            case Situation::Quarantined:
                // For a start the quarantine holds the started program, for other operations the
                // acting one. An entry under the wrong program would not match, and the case would
                // quietly repeat the first situation.
                if (record.type() == kProcessStartType)
                    world.m_quarantine->RecordRefusal({kProcessStartType, kNewProgram, kNewPid});
                else
                    world.m_quarantine->RecordRefusal({record.type(), kActor, kActorPid});
                break;
            case Situation::Refused:
                // The queues take nothing: the policy's refused items are answered by the policy.
                world.m_sink.refuseItems = true;
                break;
            }
            world.handle(record);
            // For a quarantined type 3 this is one verdict plus an alert without details, 1+0. For
            // a quarantined start it is no verdict plus one alert that owns the response, 0+1.
            EXPECT_EQ(world.settlements(record), 1);
        }
    }
}

// With nobody to ask, the policy falls back to the deny answer and does not leave the operation
// held. The log row is still written, because the operation got past the early answers to the
// policy, unlike a refusal by the quarantine.
TEST_F(ProcessEventsTest, WithoutAlertWindowsAnOperationIsRefusedOnce) {
    m_policy->SetAlertSink(nullptr);
    handle(operationRecord(3, kActorPid, {kTargetPid}));
    EXPECT_EQ(m_device.verdicts, (std::vector<Verdict>{{ioctl::ProcessVerdict, kActorPid, kDenyToken}}));
    EXPECT_EQ(logRows().size(), 1u);
}

TEST_F(ProcessEventsTest, RegistryWriteTracesTheKeyAsShown) {
    noSmartPass();
    m_settings.m_log = 1;
    handle(operationRecord(16, kActorPid, {kKeyObject, 0, 0}));
    EXPECT_EQ(m_trace.back(), "registry HKEY_LOCAL_MACHINE\\SOFTWARE\\Run");
    // m_trace collects lines over the whole test, so it has to be emptied before the second half
    // can claim that nothing was added.
    m_trace.clear();
    m_settings.m_log = 0;
    handle(operationRecord(16, kActorPid + 1, {kKeyObject, 0, 0}));
    EXPECT_TRUE(m_trace.empty()) << "nothing is traced while \"Log\" is off";
}

// An empty hook sends the lines to trace.log in the data folder. The silent operation has to run
// first, since lines written with "Log" on would stay in the file. The two operations use PIDs
// 1200 and 1201 to keep their lines apart.
TEST_F(ProcessEventsTest, WithoutATraceHookTheLinesGoToTheTraceLog) {
    m_context->traceHook = {};
    // A file that does not exist reads as empty text, which is the expected state while nothing
    // has been traced.
    const auto traceText = [] {
        const auto log = readWholeFile(dataFolder() + "trace.log");
        return log ? std::string(log->begin(), log->end()) : std::string();
    };
    handle(operationRecord(3, kActorPid, {kTargetPid}));
    EXPECT_EQ(traceText().find("IPC log type:3"), std::string::npos)
        << "nothing is traced while \"Log\" is off";
    m_settings.m_log = 1;
    handle(operationRecord(3, kActorPid + 1, {kTargetPid}));
    EXPECT_NE(traceText().find("IPC log type:3, PID 1201"), std::string::npos);
}

TEST(RegistryDisplayPath, KernelPathsBecomeTheirRootNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\\registry\\user\\S-1-5-21-7\\Software\\Run", "HKEY_CURRENT_USER\\Software\\Run"},
        {"\\REGISTRY\\USER\\S-1-5-21-7_Classes\\.exe", "HKEY_CLASSES_ROOT\\.exe"},
        {"\\registry\\user\\S-1-5-21-7\\Software\\a_classes\\b", "HKEY_CURRENT_USER\\Software\\a_classes\\b"},
        {"\\registry\\user\\S-1-5-21-7", "HKEY_CURRENT_USER"},
        {"\\registry\\machine\\software\\classes\\exefile", "HKEY_CLASSES_ROOT\\exefile"},
        {"\\registry\\machine\\software\\classes", "HKEY_CLASSES_ROOT"},
        {"\\registry\\machine\\software\\classesx", "HKEY_LOCAL_MACHINE\\software\\classesx"},
        {"\\Registry\\Machine\\System\\CurrentControlSet", "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet"},
        {"\\registry\\machinery\\x", "\\registry\\machinery\\x"},
        {"C:\\not\\a\\key", "C:\\not\\a\\key"},
        {"", ""},
    };
    for (const auto& [kernel, shown] : cases)
        EXPECT_EQ(displayRegistryPath(kernel), shown) << kernel;
}

TEST_F(ProcessEventsTest, DispatcherSendsProcessRecordsToTheHandlerAndTheRestToTheNetwork) {
    std::vector<NotificationRecord> network;
    CEventDispatcher dispatcher(*m_context, *m_policy,
                                [&](const NotificationRecord& record) { network.push_back(record); });
    // PID 4 is a system process, so the handler answers at once and the number of verdicts shows
    // whether a record reached it.
    dispatcher.Dispatch(operationRecord(1, 4, {kTargetPid}));
    EXPECT_EQ(m_device.verdicts.size(), 1u);
    EXPECT_TRUE(network.empty());
    // These records differ from the one above in their class alone. PID and type would earn a
    // verdict, so an unchanged count proves that the class decides the route.
    for (uint8_t recordClass : {0, 1, 3, 255}) {
        NotificationRecord record = operationRecord(1, 4, {kTargetPid});
        record.setClass(recordClass);
        dispatcher.Dispatch(record);
    }
    ASSERT_EQ(network.size(), 4u);
    // Index 1 is the record of class 1. Comparing all bytes with a freshly built one shows that
    // the callback receives the record unaltered.
    EXPECT_EQ(network[1].bytes(), [] {
        NotificationRecord record = operationRecord(1, 4, {kTargetPid});
        record.setClass(1);
        return record.bytes();
    }());
    EXPECT_EQ(m_device.verdicts.size(), 1u) << "network records are never answered";

    // Without a network callback, records of other classes are dropped quietly, while process
    // records are still answered. The second verdict comes from the process record, which needs no
    // parameters because its PID already decides the answer.
    CEventDispatcher withoutNetwork(*m_context, *m_policy, {});
    withoutNetwork.Dispatch(operationRecord(1, 4, {}));
    NotificationRecord packet;
    withoutNetwork.Dispatch(packet);
    EXPECT_EQ(m_device.verdicts.size(), 2u);
}

} // namespace
} // namespace hv
