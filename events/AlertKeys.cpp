/*
 * Builds the text keys that tell alerts apart, one formatted from an operation's numbers, the
 * other a path chosen by the packet's kind.
 */
#include "events/AlertKeys.h"

#include "inspection/Quarantine.h"

#include <cstdio>

namespace hv {

std::string processKey(const ProcessActivity& activity) {
    char key[64];
    std::snprintf(key, sizeof key, "Global\\U-%x-%x-%x", activity.type(), activity.pid(),
                  activity.threadId());
    return key;
}

bool isParentKind(const CHVPacket& packet) {
    return packet.m_kind == kParentProcessKind || packet.m_kind == kRestrictedParentKind;
}

// Returns a reference into the packet, so the packet must outlive its use.
const std::string& networkKey(const CHVPacket& packet) {
    return isParentKind(packet) ? packet.m_parentPath : packet.m_appPath;
}

} // namespace hv
