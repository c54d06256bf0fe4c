#pragma once

// The live firewall log: the lines of the main window's firewall log list, newest first, as the list
// and its reports show them. This is the list's one model: the dispatcher adds to it, the list draws
// it, the reports and "Clear Report" work on it, and the controller's exit report is made from it.
//
// The list is bounded: before a line is added to a list of more than 1,000 lines, the oldest are
// dropped until 900 remain, so a flood of packet reports keeps the memory it uses flat. The database
// keeps every row; this is only the live view.
//
// Everything runs on the user-interface thread.

#include "logging/Reports.h"
#include "platform/Notifier.h"

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace hv {

inline constexpr size_t kFirewallLogTrimAbove = 1000;
inline constexpr size_t kFirewallLogTrimTo = 900;

class CFirewallLogList {
public:
    // The line of a packet, with `appText` in place of the application column when it is not empty.
    // A line that went into the log database (`logged`) also flashes the tray; a packet of a listed
    // site is shown but not logged.
    void Add(const CHVPacket& packet, const std::string& appText = {}, bool logged = true);
    void Add(FirewallLogLine line, bool logged = true);
    // "Clear Report": the list only; the database keeps its rows.
    void Clear();

    size_t Size() const { return m_lines.size(); }
    const FirewallLogLine& At(size_t index) const { return m_lines[index]; }
    // The lines newest first, for a report.
    std::vector<FirewallLogLine> Lines() const { return {m_lines.begin(), m_lines.end()}; }

    // A line went in at the top, after the oldest were dropped to keep the bound (the list's size is
    // Size() then); whether it was logged.
    Notifier<const FirewallLogLine&, bool> Added;
    Notifier<> Cleared;

private:
    std::deque<FirewallLogLine> m_lines;
};

} // namespace hv
