/*
 * Builds the plain rows the log tables store, from a packet, an e-mail command line or a process
 * event. Each builder starts from a default row and sets what its source provides, so a field left
 * alone keeps its default from LogRows.h. Dates pass through storedDate, where an invalid time
 * becomes an empty optional. Nothing here writes to the database.
 */
#include "logging/LogRows.h"

#include "driver/ProcessActivity.h"
#include "logging/Packet.h"
#include "platform/LocalTime.h"

#include <ctime>

namespace hv {

int32_t signedAddress(uint32_t hostOrder) {
    return static_cast<int32_t>(hostOrder);
}

std::optional<double> storedDate(const OleDateTime& time) {
    if (!time.valid)
        return std::nullopt;
    return time.value;
}

OleDateTime currentLocalOleDate() {
    const std::optional<std::tm> local = localTime(std::time(nullptr));
    if (!local)
        return OleDateTime::invalid();
    return oleDateFromLocal(*local);
}

PacketLogRow packetLogRow(const CHVPacket& packet) {
    const bool inbound = packet.m_inbound == 1;
    PacketLogRow row;
    row.date = storedDate(packet.m_time);
    row.direction = inbound ? 1 : 0;
    // Address and port of an end are picked by the same flag; switching one without the other
    // would pair one host's address with the other's port.
    row.localIp = signedAddress(inbound ? packet.destinationHostOrder() : packet.sourceHostOrder());
    row.localPort = inbound ? packet.m_dstPort : packet.m_srcPort;
    row.remoteIp = signedAddress(inbound ? packet.sourceHostOrder() : packet.destinationHostOrder());
    row.remotePort = inbound ? packet.m_srcPort : packet.m_dstPort;
    row.protocol = packet.m_protocol;
    if (!packet.m_appPath.empty())
        row.application = packet.m_appPath;
    return row;
}

PacketLogRow emailLogRow(std::string_view commandLine, const OleDateTime& now) {
    PacketLogRow row;
    row.date = storedDate(now);
    row.remotePort = kEmailRemotePort;
    row.protocol = kEmailProtocol;
    row.application = std::string(commandLine);
    return row;
}

ProcessLogRow processLogRow(const ProcessActivity& activity, std::string_view info0, std::string_view info1,
                            std::string_view info2, std::string_view info3) {
    ProcessLogRow row;
    // The date stays empty in two cases: the file time cannot be converted, or its local year lies
    // outside 100 to 9999.
    if (std::optional<std::tm> local = localTimeFromFileTime(activity.time()))
        row.date = storedDate(oleDateFromLocal(*local));
    row.reason = static_cast<int32_t>(activity.type());
    row.info = {std::string(info0), std::string(info1), std::string(info2), std::string(info3)};
    row.application = activity.path();
    row.mode = activity.actionOnBlock();
    return row;
}

} // namespace hv
