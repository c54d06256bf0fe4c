#include "logging/FirewallLogList.h"

namespace hv {

void CFirewallLogList::Add(const CHVPacket& packet) {
    Add(firewallLogLine(packet));
}

void CFirewallLogList::Add(FirewallLogLine line) {
    if (m_lines.size() > kFirewallLogTrimAbove)
        m_lines.resize(kFirewallLogTrimTo);
    m_lines.push_front(std::move(line));
}

} // namespace hv
