#pragma once

// What the changed-application question decides, without its window: an application whose executable
// changed since its identity was recorded is either settled at once (a trusted program, a file gone
// from a fixed disk, a path the user chose to keep, a path asked about already in this run) or put to
// the user, whose three buttons and the closing of the window each have their effect here. The window
// only shows the question and calls these.
//
// Each step ends with the question's result: kChangeAccepted (1) tells the caller to record the
// file's new identity and push the rule base; kChangeNotAccepted (2) tells it to record nothing, so
// that the change is reported again at the next check.
//
// Everything runs on the user-interface thread.

#include "events/EventContext.h"
#include "rules/App.h"
#include "settings/HeadlessAnswer.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace hv {

inline constexpr int kChangeAccepted = 1;
inline constexpr int kChangeNotAccepted = 2;

// How a question was settled; the headless controller reports it.
enum class ChangeOutcome {
    Trusted,        // a trusted program: its settings were deleted without asking
    Gone,           // the file is gone from a fixed disk: its settings were deleted without asking
    Kept,           // the path is in "KeepSettings": accepted without asking
    AlreadyAsked,   // asked in this run and not answered: not asked again
    KeepSettings,   // the user kept the settings
    BlockProgram,   // the user blocked the program
    DeleteSettings, // the user deleted the settings
    Closed,         // the window was closed without an answer
};

// "keep settings", "block program", ... as the controller's output names them.
std::string_view changeOutcomeName(ChangeOutcome outcome);

class ChangedApplicationDecisions {
public:
    // The context must outlive the decisions. `isSystemProcess` is the decision policy's test of the
    // critical system processes, whose settings are never deleted; `infoKey` is where the rule base
    // keeps the identities of its files.
    ChangedApplicationDecisions(EventContext& context, std::function<bool(std::string_view)> isSystemProcess,
                                std::string infoKey);

    // The checks made before anything is shown. The result when the question is settled without
    // asking (with `outcome` set); nothing when it is to be asked, the path then being in the
    // asked-this-run map.
    std::optional<int> Settle(CHVApp& app, ChangeOutcome& outcome);

    // The three buttons and the closing of the window. After DeleteSettings of a program that is not a
    // system process the application is no longer in the rule base: `app` may then be gone, and the
    // caller must not use it again.
    int KeepSettings(CHVApp& app);
    int BlockProgram(CHVApp& app);
    int DeleteSettings(CHVApp& app);
    int Closed(CHVApp& app);

    // Case is ignored: the permission list keeps its paths in lower case, the rule base as they came.
    bool AskedThisRun(const std::string& path) const;

private:
    bool isTrusted(const CHVApp& app) const;
    bool goneFromFixedDisk(const CHVApp& app) const;
    bool inKeepSettings(const std::string& path) const;
    void blockPermissions(const std::string& path);
    void deletePermissions(const std::string& path);
    void deleteParentDecision(const std::string& path);

    EventContext& m_context;
    std::function<bool(std::string_view)> m_isSystemProcess;
    std::string m_infoKey;
    // Paths put to the user in this run and not yet answered with a button, in lower case; never saved.
    std::set<std::string> m_asked;
};

// The question without a window: settled cases as they are, every other one answered by `answer`:
// Default closes the window unanswered, Allow keeps the settings, Block blocks the program. Each
// decision is told as one line "alert: changed application <path> -> <outcome>".
class HeadlessChangedApplicationAnswers {
public:
    HeadlessChangedApplicationAnswers(ChangedApplicationDecisions& decisions, HeadlessAnswer answer,
                                      std::function<void(const std::string&)> tell = {})
        : m_decisions(decisions), m_answer(answer), m_tell(std::move(tell)) {}

    // The question's result for one changed application: true for kChangeAccepted.
    bool Ask(CHVApp& app);

private:
    int answer(CHVApp& app, ChangeOutcome& outcome);

    ChangedApplicationDecisions& m_decisions;
    HeadlessAnswer m_answer;
    std::function<void(const std::string&)> m_tell;
};

} // namespace hv
