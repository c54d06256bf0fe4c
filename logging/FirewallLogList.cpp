/*
 * Both Add overloads end in one path that trims, inserts, then notifies, so listeners see the
 * finished list.
 */
#include "logging/FirewallLogList.h"

namespace hv {

void CFirewallLogList::Add(const CHVPacket& packet, const std::string& appText, bool logged) {
    FirewallLogLine line = firewallLogLine(packet);
    if (!appText.empty())
        line.application = appText;
    Add(std::move(line), logged);
}

void CFirewallLogList::Add(FirewallLogLine line, bool logged) {
    // With 1,001 lines the list is cut to 900 and ends at 901.
    if (m_lines.size() > kFirewallLogTrimAbove)
        m_lines.resize(kFirewallLogTrimTo);
    m_lines.push_front(std::move(line));
    Added.Notify(m_lines.front(), logged);
}

void CFirewallLogList::Clear() {
    m_lines.clear();
    Cleared.Notify();
}

} // namespace hv
