#pragma once

// The process-inspection manager: every automatic rule that settles a held process operation without
// asking the user (the per-process answer memory, SmartPass, trusted files, installer chains, the
// training rules, the quarantine rule), the choice between the full details window and a queued
// alert, and the two verdict routines that carry out an allow or a deny, also for the user's answers.
//
// A held operation is never lost here: every operation handed to DecideOnProcessDetails either gets
// exactly one verdict through its verdict object or is handed to the alert sink, which then owns it.
// Everything runs on the user-interface thread.

#include "driver/ProcessActivity.h"
#include "driver/Response.h"
#include "events/EventContext.h"
#include "events/ProcessAlertSink.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hv {

// Operation types the answer memory keeps an answer for: 0 to 21.
inline constexpr size_t kLocalAnswerTypes = 22;
// The text that makes a started program a Windows Update download.
inline constexpr std::string_view kUpdateDownloadFolder = "softwaredistribution\\download";
// Any file of this name is an installer.
inline constexpr std::string_view kSetupFileName = "setup.exe";

enum class LocalAnswer { Unknown, Deny, Allow };

// The answers of one process for this run: -1 unknown, 0 deny, 1 allow, per operation type.
struct tagAllowedLocal {
    std::array<int32_t, kLocalAnswerTypes> answers;
    std::string path;
};

class CDSManager {
public:
    // The per-process answer memory of this run. An entry belongs to the PID and the image path it was
    // stored with: when the PID turns up with another path it was reused, and the answers are dropped.
    class CLocalAllow {
    public:
        LocalAnswer Lookup(const ProcessActivity& activity);
        // Refused (false) for types above 21.
        bool Store(const ProcessActivity& activity, bool allow);
        void Clear() { m_entries.clear(); }
        size_t Size() const { return m_entries.size(); }

    private:
        std::unordered_map<uint32_t, tagAllowedLocal> m_entries;
    };

    // The context must outlive the manager. Its permission table may be absent: nothing is stored
    // then, but every operation is still answered.
    explicit CDSManager(EventContext& context);

    // The sink the policy shows and queues alerts through; without one, operations that would ask the
    // user are refused for this once.
    void SetAlertSink(ProcessAlertSink* sink) { m_sink = sink; }
    CLocalAllow& LocalAllow() { return m_localAllow; }

    // Sends the remembered answer of the answer memory, if it has one; whether it answered.
    bool ApplyLocalAnswer(const ProcessActivity& activity, Response* response);
    // Allows an operation on a target the firewall does not know, once and without remembering it;
    // whether it answered.
    bool SmartPassApplies(std::string_view targetPath, const ProcessActivity& activity, Response* response);
    bool IsTrustedFile(std::string_view path);
    bool IsSystemProcess(std::string_view path);
    bool IsInstaller(std::string_view path);
    bool IsInstallerChain(const ProcessActivity& activity);

    // Takes a freshly built details window to a verdict, a shown window or a queued alert.
    void DecideOnProcessDetails(std::unique_ptr<ProcessDetails> details);

    // The verdict routines. `remember` stores the decision in the permission table (and releases or
    // records it in the quarantine); `session` stores it in the answer memory. The verdict object is
    // the caller's. Each returns whether the verdict reached the driver (true without a verdict object).
    bool AllowVerdict(const ProcessActivity& activity, bool remember, bool session, Response* response);
    bool DenyVerdict(const ProcessActivity& activity, bool remember, bool session, Response* response);

    // Refused (false) for a process of the system-process list.
    bool EndProcess(uint32_t pid);
    bool SuspendProcess(uint32_t pid);

    // The file an activity is about: the started program for a process start, else the acting image.
    std::string SubjectPath(const ProcessActivity& activity);

private:
    // The permission table when it has its shared block; null when nothing can be stored.
    CPermissionTable* table() const;
    std::string processStartFile(const ProcessActivity& activity);
    std::string creatorPath(uint32_t pid) const;
    bool isProgram(std::string_view path, std::string_view program);
    bool isUpdateDownload(std::string_view parent, std::string_view child);
    bool processStartChain(const ProcessActivity& activity);
    bool operationChain(const ProcessActivity& activity);
    bool quarantineRefuses(const ProcessActivity& activity);
    void allowRemembered(std::unique_ptr<ProcessDetails> details);
    void show(std::unique_ptr<ProcessDetails> details);
    void queueAlert(AlertQueue queue, std::unique_ptr<ProcessDetails> details);
    void refuseOnce(std::unique_ptr<ProcessDetails> details);
    bool releaseQuarantined(const ProcessActivity& activity, const std::string& startPath);
    void saveRemembered(CPermissionTable& table);
    const std::vector<std::string>& systemProcesses();
    const std::string& resolved(std::string_view fileName);

    EventContext& m_context;
    // The context's Windows directory, or the machine's when it names none.
    std::string m_windowsDirectory;
    ProcessAlertSink* m_sink = nullptr;
    CLocalAllow m_localAllow;
    std::optional<std::vector<std::string>> m_systemProcesses;
    std::unordered_map<std::string, std::string> m_resolvedNames;
};

} // namespace hv
