#pragma once

// The lines of the main window's firewall log list, newest first, as the list and its reports show
// them. The list is bounded: before a line is added to a list of more than 1,000 lines, the oldest are
// dropped until 900 remain, so a flood of packet reports keeps the memory it uses flat. The database
// keeps every row; this is only the live view.

#include "logging/Reports.h"

#include <cstddef>
#include <deque>
#include <vector>

namespace hv {

inline constexpr size_t kFirewallLogTrimAbove = 1000;
inline constexpr size_t kFirewallLogTrimTo = 900;

class CFirewallLogList {
public:
    void Add(const CHVPacket& packet);
    void Add(FirewallLogLine line);
    // "Clear Report": the list only; the database keeps its rows.
    void Clear() { m_lines.clear(); }

    size_t Size() const { return m_lines.size(); }
    const FirewallLogLine& At(size_t index) const { return m_lines[index]; }
    // The lines newest first, for a report.
    std::vector<FirewallLogLine> Lines() const { return {m_lines.begin(), m_lines.end()}; }

private:
    std::deque<FirewallLogLine> m_lines;
};

} // namespace hv
