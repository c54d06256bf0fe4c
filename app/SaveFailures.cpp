/*
 * Tracks which kinds of data are unsaved and turns failures and recoveries into output lines
 * without repeating itself. A failure marks its kind in one set and remembers the reason in
 * another; a later success clears both. The summary reads only the first set, so it reflects the
 * moment it is called.
 */
#include "app/SaveFailures.h"

namespace hv {

const char* savedDataName(SavedData what) {
    switch (what) {
    case SavedData::SettingsStore:
        return "the settings store";
    case SavedData::MailLists:
        return "the e-mail lists";
    case SavedData::PerfBaselines:
        return "the performance baselines";
    case SavedData::LogDatabase:
        return "the log database";
    }
    return "a file";
}

void SaveFailures::failed(SavedData what, const std::string& reason) {
    m_unsaved.insert(what);
    // The key is the kind together with the reason, so the same failure repeated stays silent
    // while a new reason for that kind is said.
    if (!m_said.emplace(what, reason).second)
        return;
    say(std::string("could not save ") + savedDataName(what) + " (" + reason +
        "): the changes stay in force for this run, and saving is tried again at the next change and "
        "at exit");
}

void SaveFailures::lost(SavedData what) {
    m_unsaved.insert(what);
}

void SaveFailures::saved(SavedData what) {
    // A kind not marked unsaved ends here, which keeps ordinary saves silent.
    if (m_unsaved.erase(what) == 0)
        return;
    // A later failure of the same kind is said again: the user was told it is mended.
    std::erase_if(m_said, [what](const auto& said) { return said.first == what; });
    say(std::string(savedDataName(what)) + " is saved again, with the changes it missed");
}

void SaveFailures::ended(SavedData what, const std::string& failure) {
    if (failure.empty())
        saved(what);
    else
        failed(what, failure);
}

std::string SaveFailures::summary() const {
    if (m_unsaved.empty())
        return {};
    std::string names;
    for (SavedData what : m_unsaved)
        names += (names.empty() ? "" : ", ") + std::string(savedDataName(what));
    return "not everything could be saved: " + names;
}

void SaveFailures::say(const std::string& line) const {
    if (m_output)
        m_output(line);
}

} // namespace hv
