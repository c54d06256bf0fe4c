/*
 * Compares two rules by their traffic alone, either for equality or for containment of the port
 * ranges.
 */
#include "rules/AppResource.h"

namespace hv {
namespace {

// Ends count as inside, so 80-90 lies within 80-90, while 80-100 does not.
bool rangeInside(uint16_t low, uint16_t high, uint16_t outerLow, uint16_t outerHigh) {
    return low >= outerLow && high <= outerHigh;
}

} // namespace

bool CHVAppResource::SameTraffic(const CHVAppResource& other) const {
    return m_icmpTypes == other.m_icmpTypes && m_protocol == other.m_protocol &&
           m_localPortLow == other.m_localPortLow && m_localPortHigh == other.m_localPortHigh &&
           m_remotePortLow == other.m_remotePortLow && m_remotePortHigh == other.m_remotePortHigh;
}

// The ICMP types must be equal here too; a subset of the outer rule's types does not count as
// covered.
bool CHVAppResource::CoveredBy(const CHVAppResource& outer) const {
    return m_icmpTypes == outer.m_icmpTypes && m_protocol == outer.m_protocol &&
           rangeInside(m_localPortLow, m_localPortHigh, outer.m_localPortLow, outer.m_localPortHigh) &&
           rangeInside(m_remotePortLow, m_remotePortHigh, outer.m_remotePortLow, outer.m_remotePortHigh);
}

} // namespace hv
