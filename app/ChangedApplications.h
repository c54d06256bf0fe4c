#pragma once

// The start-up integrity passes: the process-permission list and the rule base are checked against
// the files they name, and an application whose executable changed since its identity was recorded
// (size or last-write time) is put to the user through the changed-application question before its
// settings are trusted again.

#include "events/ChangedApplicationDecisions.h"
#include "inspection/Permissions.h"
#include "platform/Registry.h"
#include "rules/Apps.h"
#include "settings/GeneralSettings.h"
#include "settings/HeadlessAnswer.h"

#include <functional>
#include <string>
#include <vector>

namespace hv {

// The changed-application question. The desktop build shows its dialog; the headless controller
// answers on its own. The application may be changed (its mode, say), and after "Delete settings" it
// is gone from the rule base: a false answer's application is not used again.
class ChangedApplicationQuestion {
public:
    virtual ~ChangedApplicationQuestion() = default;
    // True (the dialog's result 1): the caller records the file's new identity. False (result 2):
    // nothing is recorded, so the change is reported again at the next check.
    virtual bool Ask(CHVApp& app) = 0;
};

// The headless controller's question: the decisions settle what they can on their own and `--answer`
// gives the button for the rest. The default answer closes the window without an answer, so a
// changed program is never trusted unasked: its new file is not recorded and it is asked about again
// at the next start.
class HeadlessChangedApplications : public ChangedApplicationQuestion {
public:
    HeadlessChangedApplications(ChangedApplicationDecisions& decisions, HeadlessAnswer answer,
                                std::function<void(const std::string&)> tell = {})
        : m_answers(decisions, answer, std::move(tell)) {}
    bool Ask(CHVApp& app) override { return m_answers.Ask(app); }

private:
    HeadlessChangedApplicationAnswers m_answers;
};

// Rule-tables push after an accepted change.
using RuleTablesPush = std::function<void()>;

struct PermissionPassResult {
    int execDropped = 0; // Perm2Exec entries whose file is gone
    int monitorDropped =
        0;               // ProcessMonitor entries dropped (a gone script or temporary file, a refused change)
    int changesKept = 0; // changed files whose new identity was accepted
};

// True for the entries that are checked only while their file exists: scripts, batch files,
// temporary files and the one named program (the lower-cased path holds "bat", "wsh", "wsf", "vbe",
// "vbs", "cmd", "js", "jse", ".tmp" or "\orvik.exe").
bool isTransientPermissionPath(const std::string& lowerPath);

// The pass over the process-permission table: Perm2Exec entries whose file no longer exists are
// dropped (walked from the end); then each ProcessMonitor entry, from the end, is either dropped with
// its recorded identity (a transient path whose file is gone) or compared with its identity under
// `infoKey` (recorded when missing). A change is put to `question`: yes records the new identity and
// pushes, no drops the entry. Nothing is saved here.
PermissionPassResult checkPermissionList(Registry& reg, CPermissionTable& table, const std::string& infoKey,
                                         ChangedApplicationQuestion& question, const RuleTablesPush& push);

// The same check over every application of the rule base (" System services" excepted); returns the
// number of changes accepted.
int checkRuleBase(Registry& reg, CHVApps& apps, const std::string& infoKey,
                  ChangedApplicationQuestion& question, const RuleTablesPush& push);

} // namespace hv
