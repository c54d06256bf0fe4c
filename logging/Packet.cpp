#include "logging/Packet.h"

#include "driver/DeviceControl.h"
#include "logging/PacketText.h"
#include "platform/ShortNames.h"
#include "platform/TextFormat.h"

#include <bit>

namespace hv {

namespace {

// The TCP flags word at offset 42 read little-endian: the SYN flag is bit 0x200.
constexpr size_t kTcpFlagsOffset = 42;
constexpr uint16_t kTcpSynBit = 0x200;

PortProtocol portProtocol(uint8_t protocol) {
    switch (protocol) {
    case kIpProtocolTcp:
        return PortProtocol::Tcp;
    case kIpProtocolUdp:
        return PortProtocol::Udp;
    default:
        return PortProtocol::Other;
    }
}

bool synFlagSet(const NotificationRecord& record) {
    return (readU16(record.bytes(), kTcpFlagsOffset) & kTcpSynBit) != 0;
}

std::string longForm(const std::string& path, const LongPathFunction& longPath) {
    if (path.empty() || !longPath)
        return path;
    std::string expanded = longPath(path);
    return expanded.empty() ? path : expanded;
}

} // namespace

uint32_t networkByteOrder(uint32_t hostOrder) {
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap32(hostOrder);
    return hostOrder;
}

LongPathFunction PacketSources::defaultLongPath() {
    return [](const std::string& path) { return longPathName(path).value_or(std::string()); };
}

CHVPacket::CHVPacket(const NotificationRecord& record, DeviceControl* device, const PacketSources& sources) {
    m_kind = record.type();
    m_inbound = record.isInbound() ? 1 : 0;
    readAddresses(record);
    readOwner(record, device, sources);
    readTime(record, sources.timeFormat);
    makeTexts(sources.serviceNames);
    if (std::optional<std::string> scan = scanText(m_kind))
        m_appPath = *scan;
    m_initiating = (m_protocol == kIpProtocolTcp && !synFlagSet(record)) ? 0 : 1;
}

uint32_t CHVPacket::sourceHostOrder() const {
    return hostByteOrder(m_srcAddr);
}

uint32_t CHVPacket::destinationHostOrder() const {
    return hostByteOrder(m_dstAddr);
}

void CHVPacket::readAddresses(const NotificationRecord& record) {
    m_protocol = record.protocol();
    m_srcAddr = networkByteOrder(record.sourceAddress());
    m_dstAddr = networkByteOrder(record.destinationAddress());
    if (hasPorts(m_protocol)) {
        m_srcPort = record.sourcePort();
        m_dstPort = record.destinationPort();
    } else if (m_protocol == kIpProtocolIcmp) {
        m_icmpType = record.icmpType();
    }
}

// The owner is the process behind the local end of the connection: the destination of an inbound
// packet, the source of an outbound one. When the driver does not answer, every owner field stays
// empty and no further question is asked about it.
void CHVPacket::readOwner(const NotificationRecord& record, DeviceControl* device,
                          const PacketSources& sources) {
    if (!device)
        return;
    const bool inbound = m_inbound != 0;
    std::optional<PortOwner> owner =
        device->queryPortOwner(inbound ? m_dstPort : m_srcPort, portProtocol(m_protocol),
                               inbound ? destinationHostOrder() : sourceHostOrder());
    if (!owner)
        return;
    m_pid = owner->pid;
    m_appPath = longForm(owner->path, sources.longPath);
    if (m_kind != kRestrictedParentKind) {
        m_parentPid = owner->secondPid;
        m_parentPath = owner->parentPath;
        return;
    }
    m_parentPid = device->parentPid(owner->secondPid).value_or(0);
    if (m_parentPid != 0)
        m_parentPath = device->processPath(m_parentPid).value_or(std::string());
}

void CHVPacket::readTime(const NotificationRecord& record, const LocalTimeFormat& format) {
    std::optional<std::tm> local = localTimeFromFileTime(record.time());
    if (!local) {
        m_time = OleDateTime::invalid();
        return;
    }
    m_time = oleDateFromLocal(*local);
    // A time stamp too far out for the log database is a broken one: it gets no texts either, so the
    // record never shows a date it cannot store.
    if (!m_time.valid)
        return;
    m_dateText = formatLocalTime(*local, format.dateFormat);
    m_timeText = formatLocalTime(*local, format.timeFormat);
}

void CHVPacket::makeTexts(const ServiceNames* names) {
    m_srcText = addressText(sourceHostOrder(), m_protocol, m_srcPort, names);
    m_dstText = addressText(destinationHostOrder(), m_protocol, m_dstPort, names);
    m_protocolText = protocolText(m_protocol, m_icmpType);
    m_knownPorts = (isKnownPort(m_srcPort, names) ? kKnownSourcePort : 0) |
                   (isKnownPort(m_dstPort, names) ? kKnownDestinationPort : 0);
}

std::string firewallTraceText(const CHVPacket& packet) {
    return formatText("Firewall 0x%x,%s(%d),%s(%d),%d,%d,%s,%s",
                      {packet.m_kind, packet.m_appPath, packet.m_pid, packet.m_parentPath, packet.m_parentPid,
                       packet.m_inbound, packet.m_protocol, packet.m_srcText, packet.m_dstText});
}

} // namespace hv
