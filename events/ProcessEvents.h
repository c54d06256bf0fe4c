#pragma once

// The handling of one process-operation record (class 2): the operation the driver holds is answered
// at once where the system's own processes, the quarantine, SmartPass, the answer memory or the
// execution list settle it, and otherwise described as a ProcessActivity and handed to the decision
// policy, which answers it or hands it to an alert. Only an operation handed to the policy gets a
// process log row; one settled before that gets none.
//
// Every held operation of a type this program knows gets exactly one verdict, or is handed over with
// its verdict object to whoever then owns it (the policy's alert sink, or the alert windows for a
// repeated process start). Types 10, 11, 15, 18, 20 and
// above 21 are not used by the program and are left unanswered: the driver lets such an operation
// pass when its hold time-out ends, so nothing stays held for good.
//
// Runs on the user-interface thread, within one dispatcher step.

#include "driver/NotificationRecord.h"
#include "driver/ProcessActivity.h"
#include "driver/Response.h"
#include "events/EventContext.h"
#include "events/ProcessAlertSink.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// The highest PID of the system's own processes: their operations are always allowed.
inline constexpr uint32_t kHighestSystemPid = 8;
// The window handle of a message sent or posted to every top-level window.
inline constexpr uint32_t kBroadcastWindow = 0xFFFF;
inline constexpr char kBroadcastName[] = "Broadcast";
// The access rights an open-process and an open-thread activity record (all access).
inline constexpr uint32_t kProcessAllAccess = 0x1F0FFF;
inline constexpr uint32_t kThreadAllAccess = 0x1F03FF;

// Process-operation types the dispatcher acts on.
namespace optype {
constexpr uint32_t CreateProcess = 0;
constexpr uint32_t OpenProcess = 1;
constexpr uint32_t RemoteThread = 2;
constexpr uint32_t TerminateProcess = 3;
constexpr uint32_t GlobalHook = 4;
constexpr uint32_t OpenThread = 5;
constexpr uint32_t DebugProcess = 6;
constexpr uint32_t KeyboardState = 7;
constexpr uint32_t Communicate = 8;
constexpr uint32_t NetworkInterception = 9;
constexpr uint32_t PhysicalMemory = 12;
constexpr uint32_t SendMessage = 13;
constexpr uint32_t PostMessage = 14;
constexpr uint32_t Registry = 16;
constexpr uint32_t File = 17;
constexpr uint32_t TerminateThread = 19;
constexpr uint32_t ProcessStart = 21;
} // namespace optype

// A registry key path as the driver names it ("\registry\machine\software\x") in the form users know
// ("HKEY_LOCAL_MACHINE\software\x"). A path of a user's hive drops the user's own key (the SID) and
// becomes HKEY_CURRENT_USER, or HKEY_CLASSES_ROOT when that key is the user's "<SID>_classes" hive.
// Any other path is kept as it is.
std::string displayRegistryPath(std::string_view kernelPath);

// What the standard handling of an operation type produced: the description, the message of its
// details window and the texts of its log row. `settled` is set when an automatic answer (SmartPass,
// the answer memory) already sent the verdict.
struct OperationOutcome {
    std::string message;
    std::array<std::string, 4> logTexts;
    bool settled = false;
};

class CDSManager;

class CProcessEventHandler {
public:
    // The context and the policy must outlive the handler.
    CProcessEventHandler(EventContext& context, CDSManager& policy) : m_context(context), m_policy(policy) {}

    void Handle(const NotificationRecord& record);

private:
    struct Operation; // one operation being handled: record, description, verdict object

    std::string imagePath(uint32_t pid) const;
    std::string objectName(uint32_t objectId) const;

    void allowSystemProcess(const NotificationRecord& record);
    bool quarantineRefuses(uint32_t type, const std::string& path) const;
    void refuseQuarantined(const NotificationRecord& record, const std::string& path);

    void handleOperation(const NotificationRecord& record, const std::string& path);
    void decide(const ProcessActivity& activity, std::string message, std::unique_ptr<Response> response);
    void writeLogRow(const ProcessActivity& activity, const std::array<std::string, 4>& texts);
    bool smartPass(Operation& op, const std::string& targetPath);
    bool describe(Operation& op);
    bool createProcess(Operation& op);
    bool openProcess(Operation& op);
    bool remoteThread(Operation& op);
    bool terminateProcess(Operation& op);
    bool globalHook(Operation& op);
    bool openThread(Operation& op);
    bool debugProcess(Operation& op);
    bool keyboardState(Operation& op);
    bool communicate(Operation& op);
    bool noParameters(Operation& op, uint32_t messageId);
    bool windowMessage(Operation& op);
    bool registryWrite(Operation& op);
    bool fileAccess(Operation& op);
    bool terminateThread(Operation& op);

    void handleProcessStart(const NotificationRecord& record);
    bool execListAnswers(const std::string& newPath, Response& response) const;
    bool quarantinedStart(const std::string& newPath) const;
    bool startSettledAtOnce(const ProcessActivity& activity, const std::string& newPath, Response& response);
    void askAgainAboutStart(const ProcessActivity& activity, const std::string& newPath, std::string message,
                            std::unique_ptr<Response> response);

    EventContext& m_context;
    CDSManager& m_policy;
};

} // namespace hv
