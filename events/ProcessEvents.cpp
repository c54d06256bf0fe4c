/*
 * Takes a process notification of the driver from its arrival to its verdict. Handle lets system
 * processes through, refuses what the quarantine forbids, and then splits program starts from all
 * other operations. For an operation, the handler of its type reads the parameters and builds the
 * description, the message and the log texts; a local answer may settle it, otherwise the decision
 * policy receives everything. Starts try the execution list, training and trusted files first. The
 * verdict object moves along by unique_ptr, so its last holder has to answer the held operation.
 */
#include "events/ProcessEvents.h"

#include "driver/DeviceControl.h"
#include "driver/ProcessPath.h"
#include "events/DSManager.h"
#include "events/EventAlerts.h"
#include "inspection/Permissions.h"
#include "inspection/Quarantine.h"
#include "logging/LogDatabase.h"
#include "platform/AsciiCase.h"
#include "platform/HostServices.h"
#include "platform/StringTable.h"
#include "platform/TextFormat.h"
#include "settings/GeneralSettings.h"
#include "trust/Publishers.h"

#include <mutex>
#include <utility>

namespace hv {

namespace {

// Message texts of the details windows.
constexpr uint32_t kMsgOpenProcess = 3030;
constexpr uint32_t kMsgCreateProcess = 3031;
constexpr uint32_t kMsgRemoteThread = 3032;
constexpr uint32_t kMsgSendMessage = 3055;
constexpr uint32_t kMsgPostMessage = 3056;
constexpr uint32_t kMsgGlobalHook = 3057;
constexpr uint32_t kMsgTerminateProcess = 3058;
constexpr uint32_t kMsgOpenThread = 3059;
constexpr uint32_t kMsgDebugProcess = 3060;
constexpr uint32_t kMsgNetworkInterception = 3063;
constexpr uint32_t kMsgPhysicalMemory = 3066;
constexpr uint32_t kMsgRegistry = 3067;
constexpr uint32_t kMsgFile = 3068;
constexpr uint32_t kMsgProcessStart = 3069;
constexpr uint32_t kMsgTerminateThread = 3071;
constexpr uint32_t kMsgKeyboardState = 3072;
constexpr uint32_t kMsgCommunicate = 3073;

// The user prefix ends in a backslash because a user key must follow it. The machine prefixes do
// not, so that the root key alone matches too, and displayRegistryPath has to check what comes
// after them.
constexpr std::string_view kUserHive = "\\registry\\user\\";
constexpr std::string_view kMachineClasses = "\\registry\\machine\\software\\classes";
constexpr std::string_view kMachineHive = "\\registry\\machine";
constexpr std::string_view kClassesSuffix = "_classes";

std::string hexText(uint32_t value) {
    return formatText("0x%x", {value});
}

} // namespace

std::string displayRegistryPath(std::string_view kernelPath) {
    if (startsWithIgnoreCase(kernelPath, kUserHive)) {
        // The first key under \registry\user is the user's SID; "<SID>_classes" is the user's part of
        // the classes root.
        const std::string_view rest = kernelPath.substr(kUserHive.size());
        const size_t end = rest.find('\\');
        const std::string_view user = rest.substr(0, end);
        const std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        const char* root =
            endsWithIgnoreCase(user, kClassesSuffix) ? "HKEY_CLASSES_ROOT" : "HKEY_CURRENT_USER";
        return root + std::string(tail);
    }
    const auto rewrite = [&](std::string_view prefix, const char* root) -> std::optional<std::string> {
        if (!startsWithIgnoreCase(kernelPath, prefix))
            return std::nullopt;
        const std::string_view tail = kernelPath.substr(prefix.size());
        // Only a whole key name matches: "\registry\machinex" is no machine key.
        if (!tail.empty() && tail.front() != '\\')
            return std::nullopt;
        return root + std::string(tail);
    };
    // The longer prefix goes first, since a classes path matches the machine hive as well.
    // "\registry\machine\software\classesx" fails the whole-name test here and becomes
    // "HKEY_LOCAL_MACHINE\software\classesx" below.
    if (auto classes = rewrite(kMachineClasses, "HKEY_CLASSES_ROOT"))
        return *classes;
    if (auto machine = rewrite(kMachineHive, "HKEY_LOCAL_MACHINE"))
        return *machine;
    return std::string(kernelPath);
}

// One operation while it is handled: its record and parameter reader, the description being built,
// the verdict object of the held operation, and what the type's handling produced.
struct CProcessEventHandler::Operation {
    // The record is kept by reference, so an Operation must not outlive it. The verdict object is
    // tied to the record's two answer tokens from the start, so that any later step can settle the
    // hold.
    Operation(const NotificationRecord& record, DeviceControl& device, const std::string& path)
        : record(record), params(record), activity(record.type()),
          response(std::make_unique<DriverResponse>(device, record.allowAnswer(), record.denyAnswer(),
                                                    record.pid())) {
        activity.setPid(record.pid());
        activity.setThreadId(0);
        activity.setPath(path);
    }

    // Each call consumes one parameter, so a handler must read them in the order the driver wrote
    // them, including those it only needs to get past.
    uint32_t next() {
        uint32_t value = 0;
        params.next(value);
        return value;
    }

    const NotificationRecord& record;
    ParameterReader params;
    ProcessActivity activity;
    std::unique_ptr<Response> response;
    OperationOutcome outcome;
};

std::string CProcessEventHandler::imagePath(uint32_t pid) const {
    return m_context.paths.imagePath(pid);
}

// An object the device cannot name gives an empty text; the operation is still described and
// decided with it.
std::string CProcessEventHandler::objectName(uint32_t objectId) const {
    return m_context.device.objectName(objectId).value_or(std::string{});
}

void CProcessEventHandler::Handle(const NotificationRecord& record) {
    const uint32_t type = record.type();
    const uint32_t pid = record.pid();
    if (m_context.logOn())
        m_context.trace(formatText("IPC log type:%d, PID %d", {type, pid}));
    // This test comes before the path lookup and the quarantine, so that no quarantine entry can
    // refuse a system process.
    if (pid <= kHighestSystemPid)
        return allowSystemProcess(record);
    const std::string path = imagePath(pid);
    if (quarantineRefuses(type, path))
        return refuseQuarantined(record, path);
    if (type == optype::ProcessStart)
        return handleProcessStart(record);
    handleOperation(record, path);
}

// A process start is held under the started process and released only by its own verdict (0x2220A4);
// the operation tokens would leave it held until the driver's time-out.
void CProcessEventHandler::allowSystemProcess(const NotificationRecord& record) {
    if (record.type() == optype::ProcessStart) {
        // The first parameter of a start record is the started PID, which handleProcessStart reads
        // first as well.
        uint32_t newPid = 0;
        ParameterReader(record).next(newPid);
        InformExecResponse(m_context.device, newPid).allow();
        return;
    }
    DriverResponse(m_context.device, record.allowAnswer(), record.denyAnswer(), record.pid()).allow();
}

bool CProcessEventHandler::quarantineRefuses(uint32_t type, const std::string& path) const {
    // The type indexes the entry's values, so one without a slot counts as not refused.
    if (type >= kCategoryCount)
        return false;
    CQuarantine& quarantine = m_context.quarantine;
    // The lock must cover both the search and the read: the entry found only refers into the
    // shared table, which could change in between.
    std::lock_guard lock(quarantine.Lock());
    const auto entry = quarantine.Table().findMonitor(path);
    return entry && quarantine.Table().monitorValues(*entry)[type] == kPermAllowed;
}

// The application was refused this kind of operation for good: the operation is refused now, and the
// user is told once more (the repeat alert can allow it from now on).
void CProcessEventHandler::refuseQuarantined(const NotificationRecord& record, const std::string& path) {
    m_context.trace(formatText("quarantine %s", {path}));
    if (!m_context.inDontAskAgain(path) && m_context.alerts) {
        // The item gets no processDetails, because the operation is refused below without waiting
        // for the user. An answer to this alert therefore concerns later operations only.
        QueueItem item;
        item.activity = ProcessActivity(record.type());
        item.activity.setPid(record.pid());
        item.activity.setThreadId(0);
        item.activity.setPath(path);
        item.repeat = 1;
        item.displayName = titleWithPid(path, record.pid());
        item.publisherText = m_context.publisherTextFor(path);
        item.templateId = kLayoutApplicationRepeat;
        m_context.trace(formatText("item.m_strTitle %s", {item.displayName}));
        m_context.alerts->EnqueueAlert(AlertQueue::Application, std::move(item));
    }
    // Stands outside the condition, so that the driver gets the refusal even when no alert is
    // shown.
    DriverResponse(m_context.device, record.allowAnswer(), record.denyAnswer(), record.pid()).deny();
}

void CProcessEventHandler::handleOperation(const NotificationRecord& record, const std::string& path) {
    Operation op(record, m_context.device, path);
    // False means a type without a handler, which gets no verdict; settled means smartPass has
    // already answered. Both end here without a log row, as does an operation settled by a local
    // answer below.
    if (!describe(op) || op.outcome.settled)
        return;
    // A global hook is asked about every time: its module may differ from one call to the next.
    if (op.activity.type() != optype::GlobalHook && m_policy.ApplyLocalAnswer(op.activity, op.response.get()))
        return;
    const ProcessActivity activity = op.activity;
    // Only the message and the verdict object are moved out; the log texts stay in op for the row
    // written after the decision.
    decide(activity, std::move(op.outcome.message), std::move(op.response));
    writeLogRow(activity, op.outcome.logTexts);
}

void CProcessEventHandler::decide(const ProcessActivity& activity, std::string message,
                                  std::unique_ptr<Response> response) {
    m_policy.DecideOnProcessDetails(
        std::make_unique<ProcessDetails>(activity, std::move(message), std::move(response)));
}

void CProcessEventHandler::writeLogRow(const ProcessActivity& activity,
                                       const std::array<std::string, 4>& texts) {
    if (m_context.log)
        m_context.log->logProcessEvent(activity, texts[0], texts[1], texts[2], texts[3]);
}

// When the policy reports that the smart pass applies, the operation counts as answered and
// handleOperation must not decide it again. The result is true in both cases, because the
// description is complete and false would mean an unhandled type.
bool CProcessEventHandler::smartPass(Operation& op, const std::string& targetPath) {
    if (m_policy.SmartPassApplies(targetPath, op.activity, op.response.get()))
        op.outcome.settled = true;
    return true;
}

bool CProcessEventHandler::describe(Operation& op) {
    switch (op.activity.type()) {
    case optype::CreateProcess:
        return createProcess(op);
    case optype::OpenProcess:
        return openProcess(op);
    case optype::RemoteThread:
        return remoteThread(op);
    case optype::TerminateProcess:
        return terminateProcess(op);
    case optype::GlobalHook:
        return globalHook(op);
    case optype::OpenThread:
        return openThread(op);
    case optype::DebugProcess:
        return debugProcess(op);
    case optype::KeyboardState:
        return keyboardState(op);
    case optype::Communicate:
        return communicate(op);
    case optype::NetworkInterception:
        return noParameters(op, kMsgNetworkInterception);
    case optype::PhysicalMemory:
        return noParameters(op, kMsgPhysicalMemory);
    case optype::SendMessage:
    case optype::PostMessage:
        return windowMessage(op);
    case optype::Registry:
        return registryWrite(op);
    case optype::File:
        return fileAccess(op);
    case optype::TerminateThread:
        return terminateThread(op);
    default:
        // Types 10, 11, 15, 18, 20 and above 21 are not used: no verdict, the driver's time-out ends the
        // hold (see the header).
        return false;
    }
}

bool CProcessEventHandler::createProcess(Operation& op) {
    const uint32_t target = op.next();
    const std::string targetPath = imagePath(target);
    // The driver reports just the target PID, so its image path fills all three texts, the same
    // shape handleProcessStart gives a start.
    for (int i = 0; i < 3; ++i)
        op.activity.appendText(targetPath);
    op.outcome.message = formatString(kMsgCreateProcess, {targetPath});
    op.outcome.logTexts[0] = displayName(targetPath);
    return true;
}

bool CProcessEventHandler::openProcess(Operation& op) {
    const uint32_t target = op.next();
    const std::string targetPath = imagePath(target);
    const std::string name = displayName(targetPath);
    // Only the target PID is read from the record. The access is entered as a constant and the
    // next value as 0, so the description does not tell which rights were requested.
    op.activity.appendU32(kProcessAllAccess);
    op.activity.appendU32(0);
    op.activity.appendU32(target);
    op.outcome.message = formatString(kMsgOpenProcess, {target, name});
    op.outcome.logTexts[0] = name;
    return smartPass(op, targetPath);
}

// The driver reports the target and one more value; the three values a remote thread also has (start
// address, its argument, creation flags) are not reported and are recorded as 0, so that the
// description keeps the five values of its kind.
bool CProcessEventHandler::remoteThread(Operation& op) {
    const uint32_t target = op.next();
    const uint32_t second = op.next();
    const std::string name = displayName(imagePath(target));
    for (uint32_t value : {target, second, 0u, 0u, 0u})
        op.activity.appendU32(value);
    op.outcome.message = formatString(kMsgRemoteThread, {target, name});
    op.outcome.logTexts[0] = name;
    return true;
}

bool CProcessEventHandler::terminateProcess(Operation& op) {
    const uint32_t target = op.next();
    const std::string name = displayName(imagePath(target));
    op.activity.appendU32(target);
    op.activity.appendU32(0);
    op.outcome.message = formatString(kMsgTerminateProcess, {target, name});
    op.outcome.logTexts[0] = name;
    return true;
}

bool CProcessEventHandler::globalHook(Operation& op) {
    const uint32_t first = op.next();
    const uint32_t module = op.next();
    const uint32_t third = op.next();
    // A module handle has a meaning only within its own process, so it is resolved for the acting
    // PID.
    const std::string modulePath = m_context.host.moduleFileName(op.record.pid(), module);
    // A fixed 0 takes the second place: the parameters 5, 77 and 9 are recorded as 5, 0, 77, 9,
    // followed by the module's path.
    for (uint32_t value : {first, 0u, module, third})
        op.activity.appendU32(value);
    op.activity.appendText(modulePath);
    op.outcome.message = formatString(kMsgGlobalHook, {modulePath});
    op.outcome.logTexts[0] = modulePath;
    return true;
}

bool CProcessEventHandler::openThread(Operation& op) {
    const uint32_t thread = op.next();
    // The driver names only the thread, so the host supplies the owning process. When it finds
    // none, the owner is 0, and the path, the name and the message are built for PID 0.
    const uint32_t owner = m_context.host.threadOwner(thread).value_or(0);
    const std::string targetPath = imagePath(owner);
    const std::string name = displayName(targetPath);
    op.activity.appendU32(kThreadAllAccess);
    op.activity.appendU32(0);
    op.activity.appendU32(thread);
    op.outcome.message = formatString(kMsgOpenThread, {owner, thread, name});
    op.outcome.logTexts[0] = name;
    return smartPass(op, targetPath);
}

bool CProcessEventHandler::debugProcess(Operation& op) {
    const uint32_t target = op.next();
    const std::string name = displayName(imagePath(target));
    op.activity.appendU32(target);
    op.outcome.message = formatString(kMsgDebugProcess, {target, name});
    op.outcome.logTexts[0] = name;
    return true;
}

bool CProcessEventHandler::keyboardState(Operation& op) {
    const uint32_t value = op.next();
    op.activity.appendU32(value);
    // The message takes no values, so the reported number appears in the description and, as
    // hexadecimal text, in the log row.
    op.outcome.message = formatString(kMsgKeyboardState);
    op.outcome.logTexts[0] = hexText(value);
    return true;
}

// The one value a communication records is the target PID: the object it goes through is named in the
// log row.
bool CProcessEventHandler::communicate(Operation& op) {
    const uint32_t target = op.next();
    const uint32_t object = op.next();
    const std::string name = displayName(imagePath(target));
    op.activity.appendU32(target);
    op.outcome.message = formatString(kMsgCommunicate, {target, name});
    op.outcome.logTexts[0] = name;
    op.outcome.logTexts[1] = objectName(object);
    return true;
}

bool CProcessEventHandler::noParameters(Operation& op, uint32_t messageId) {
    op.outcome.message = formatString(messageId);
    return true;
}

bool CProcessEventHandler::windowMessage(Operation& op) {
    const uint32_t window = op.next();
    const uint32_t message = op.next();
    const uint32_t wParam = op.next();
    const uint32_t lParam = op.next();
    // The owner's PID comes last and stays out of the description; it serves to find the target's
    // path for the name and the smart pass.
    const uint32_t owner = op.next();
    const std::string targetPath = imagePath(owner);
    // A broadcast has no single target, so it gets a fixed name in place of a file name.
    const std::string name =
        window == kBroadcastWindow ? std::string(kBroadcastName) : displayName(targetPath);
    for (uint32_t value : {window, message, wParam, lParam})
        op.activity.appendU32(value);
    const uint32_t messageId = op.activity.type() == optype::SendMessage ? kMsgSendMessage : kMsgPostMessage;
    op.outcome.message = formatString(messageId, {window, name});
    // This handler fills all four log texts; a message value of 256, for example, is logged as
    // "0x100".
    op.outcome.logTexts = {name, hexText(message), hexText(wParam), hexText(lParam)};
    return smartPass(op, targetPath);
}

// Besides the key as users know it, the description keeps the key as the driver named it, and the
// first of the two values.
bool CProcessEventHandler::registryWrite(Operation& op) {
    const uint32_t object = op.next();
    const uint32_t first = op.next();
    op.next();
    const std::string kernelPath = objectName(object);
    const std::string keyPath = displayRegistryPath(kernelPath);
    m_context.trace(formatText("registry %s", {keyPath}));
    op.activity.appendText(keyPath);
    op.activity.appendText(kernelPath);
    op.activity.appendU32(first);
    op.outcome.message = formatString(kMsgRegistry, {keyPath});
    op.outcome.logTexts[0] = keyPath;
    return true;
}

bool CProcessEventHandler::fileAccess(Operation& op) {
    const uint32_t object = op.next();
    const uint32_t first = op.next();
    const uint32_t second = op.next();
    // The path is kept as the driver names it. There is no rewriting as for registry keys, so the
    // description, the message and the log row show the same text.
    const std::string filePath = objectName(object);
    op.activity.appendText(filePath);
    op.activity.appendU32(first);
    op.activity.appendU32(second);
    op.outcome.message = formatString(kMsgFile, {filePath});
    op.outcome.logTexts[0] = filePath;
    return true;
}

bool CProcessEventHandler::terminateThread(Operation& op) {
    const uint32_t target = op.next();
    const uint32_t thread = op.next();
    const uint32_t value = op.next();
    const std::string name = displayName(imagePath(target));
    for (uint32_t v : {target, thread, value})
        op.activity.appendU32(v);
    // The message takes its values in another order than the description: target 40 and thread 52
    // are recorded as 40, 52, but passed here as 52, the name of 40, then 40.
    op.outcome.message = formatString(kMsgTerminateThread, {thread, name, target});
    op.outcome.logTexts[0] = name;
    return true;
}

bool CProcessEventHandler::execListAnswers(const std::string& newPath, Response& response) const {
    CPermissionTable* table = m_context.permissions;
    if (!table)
        return false;
    const auto entry = table->FindExecEntry(newPath);
    // Without an entry or a block the response is left unanswered, and the caller goes on with it.
    if (!entry || !table->Block())
        return false;
    const uint8_t flag = table->Block()->execFlag(*entry);
    // Bit 0 alone decides: a flag of 3 allows, a flag of 2 denies. Both return true, since the
    // start has then been answered.
    if ((flag & 1) != 0)
        response.allow();
    else
        response.deny();
    return true;
}

bool CProcessEventHandler::quarantinedStart(const std::string& newPath) const {
    // This searches the quarantine's execution list, not the monitor entries that
    // quarantineRefuses reads, under the same lock.
    std::lock_guard lock(m_context.quarantine.Lock());
    return m_context.quarantine.Table().findExec(newPath).has_value();
}

void CProcessEventHandler::handleProcessStart(const NotificationRecord& record) {
    ParameterReader params(record);
    uint32_t newPid = 0;
    uint32_t parentPid = 0;
    uint32_t ask = 0;
    params.next(newPid);
    params.next(parentPid);
    params.next(ask);
    m_context.trace(formatText("LOG_REASON_IPC_INFORMEXEC (%d,%d)", {newPid, parentPid}));
    // Bound to the started PID and not to the record's, because that is the process the driver
    // holds.
    auto response = std::make_unique<InformExecResponse>(m_context.device, newPid);
    const std::string newPath = imagePath(newPid);
    const std::string parentPath = imagePath(parentPid);
    m_context.trace(formatText("LOG_REASON_IPC_INFORMEXEC (%s,%s)", {newPath, parentPath}));

    ProcessActivity activity(optype::ProcessStart);
    activity.setPid(record.pid());
    activity.setThreadId(0);
    // The acting program of a start is the parent. The started program appears only in the three
    // texts and the PID value added below, so code that wants it must not use path().
    activity.setPath(parentPath);
    activity.setActionOnBlock(kNothingOnBlock);
    for (int i = 0; i < 3; ++i)
        activity.appendText(newPath);
    activity.appendU32(newPid);

    // A non-zero ask skips every automatic answer. The response is only lent here, so after a
    // false result it is still unanswered and can be handed on.
    if (ask == 0 && startSettledAtOnce(activity, newPath, *response))
        return;
    std::string message = formatString(kMsgProcessStart, {newPath, parentPath});
    if (ask != 0 || quarantinedStart(newPath))
        return askAgainAboutStart(activity, newPath, std::move(message), std::move(response));
    decide(activity, std::move(message), std::move(response));
    // Only a start passed to the policy gets this row; settled starts and repeat alerts have
    // returned before. The three texts not given are empty.
    writeLogRow(activity, {displayName(newPath)});
}

// A start the driver does not insist on asking about: the execution list, process training and trusted
// files settle it without the user.
bool CProcessEventHandler::startSettledAtOnce(const ProcessActivity& activity, const std::string& newPath,
                                              Response& response) {
    // The execution list comes first, so that a refusal stored there holds during training and for
    // trusted files too.
    if (execListAnswers(newPath, response))
        return true;
    if (m_context.settings.processTrainingRunning() || m_policy.IsTrustedFile(newPath)) {
        // These are the flags the alerts use for a remembered answer, so a start allowed here is
        // remembered like a user's Allow.
        m_policy.AllowVerdict(activity, true, false, &response);
        return true;
    }
    return false;
}

// A start of a program refused before, or one the driver always asks about: refused for good when the
// user said not to ask again, otherwise the repeat alert of the process alert window. The alert keeps
// the held start with its verdict object, so that the user's answer (or the alert's default, Block)
// settles it; dropping the alert unanswered refuses it. Without that the start would only end with
// the driver's time-out, which lets it run.
void CProcessEventHandler::askAgainAboutStart(const ProcessActivity& activity, const std::string& newPath,
                                              std::string message, std::unique_ptr<Response> response) {
    if (m_context.inDontAskAgain(newPath)) {
        // The response is destroyed when this call returns, so the verdict has to be given through
        // it now.
        m_policy.DenyVerdict(activity, true, false, response.get());
        return;
    }
    if (!m_context.alerts) {
        // With nobody to ask, the start is refused on the response itself; the policy is not
        // involved, so this refusal is not remembered.
        response->deny();
        return;
    }
    QueueItem item;
    item.activity = activity;
    // The message and the verdict object move into the item here and must not be used afterwards.
    // The activity is copied into both the item and its details, and the alert's answer reads the
    // copy in the details.
    item.processDetails = std::make_unique<ProcessDetails>(activity, std::move(message), std::move(response));
    item.repeat = 1;
    item.displayName = displayName(newPath);
    item.publisherText = m_context.publisherTextFor(newPath);
    item.templateId = kLayoutProcessStartRepeat;
    m_context.alerts->EnqueueAlert(AlertQueue::ProcessStart, std::move(item));
}

} // namespace hv
