#pragma once

// What the controller could not save. A save that fails is never silent: the change it carried stays
// in memory and in force in the driver, the failure is said on the output and in the trace once per
// kind (what was being saved and why it failed), not once per change, and saving is tried again at
// the next change and at exit. Whatever is still unsaved when the program ends sets its exit status.

#include "app/ExitCodes.h"

#include <functional>
#include <set>
#include <string>
#include <utility>

namespace hv {

enum class SavedData {
    SettingsStore, // the settings store: settings, rule base, permissions, quarantine
    MailLists,     // smbsec.dat and smcsec.dat
    PerfBaselines, // perfbsec.dat
    LogDatabase,   // hvlog.db, which says what happens to its file itself
};

class SaveFailures {
public:
    // Each line goes to the output and the trace.
    using Output = std::function<void(const std::string& line)>;

    explicit SaveFailures(Output output) : m_output(std::move(output)) {}

    // A save of `what` failed because of `reason` (the file and the system's or SQLite's words).
    // Said the first time `what` fails so since it was last saved; `what` is unsaved from now on.
    void failed(SavedData what, const std::string& reason);
    // `what` could not be kept whole, and has said so itself: only the exit status tells it again.
    void lost(SavedData what);
    // A save of `what` wrote everything it holds: said when it had failed before.
    void saved(SavedData what);
    // How a save of `what` ended, as the file stores tell it: saved when `failure` is empty, failed
    // for that reason otherwise.
    void ended(SavedData what, const std::string& failure);

    bool unsaved(SavedData what) const { return m_unsaved.count(what) > 0; }
    bool anyUnsaved() const { return !m_unsaved.empty(); }
    // The last line of the run when something stayed unsaved, naming what; empty otherwise.
    std::string summary() const;

private:
    void say(const std::string& line) const;

    Output m_output;
    std::set<SavedData> m_unsaved;
    std::set<std::pair<SavedData, std::string>> m_said;
};

// What the lines call `what`.
const char* savedDataName(SavedData what);

} // namespace hv
