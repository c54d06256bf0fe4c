#pragma once

// The record made from every network notification of the driver: who sent or received the packet,
// between which addresses and ports, when, and the ready-made texts that alerts, log rows and the
// firewall log show. It is a plain value that travels by copy into alerts, log rows and learned rules.

#include "driver/NotificationRecord.h"
#include "driver/ProcessPath.h"
#include "logging/PacketTime.h"

#include <cstdint>
#include <string>

namespace hv {

class DeviceControl;
class ServiceNames;

// Bits of CHVPacket::m_knownPorts.
inline constexpr uint32_t kKnownSourcePort = 0x1;
inline constexpr uint32_t kKnownDestinationPort = 0x2;

// Notification kinds that report a port scan rather than an application's packet.
inline constexpr uint8_t kXmasScanKind = 6;
inline constexpr uint8_t kNullScanKind = 7;
inline constexpr uint8_t kFinScanKind = 8;
// Traffic of an application started by a restricted parent: its owner's parent is asked separately.
inline constexpr uint8_t kRestrictedParentKind = 17;

// What a packet record needs besides the notification and the driver.
struct PacketSources {
    // The well-known port names; without them every port shows as its bare number.
    const ServiceNames* serviceNames = nullptr;
    // The long form of the owner's path; a path whose long form cannot be found is kept as the driver
    // gave it. The default looks the path up on the simulated drives.
    LongPathFunction longPath = defaultLongPath();
    LocalTimeFormat timeFormat;

    static LongPathFunction defaultLongPath();
};

class CHVPacket {
public:
    CHVPacket() = default;
    // Fills every field from the record, asking the driver for the connection's owner. A null device
    // leaves the owner fields empty, as a failed request does.
    CHVPacket(const NotificationRecord& record, DeviceControl* device, const PacketSources& sources = {});
    CHVPacket(const CHVPacket&) = default;
    CHVPacket& operator=(const CHVPacket&) = default;

    // The addresses with the first octet most significant, as site lists and the log database keep them.
    uint32_t sourceHostOrder() const;
    uint32_t destinationHostOrder() const;

    int32_t m_initiating = 0; // 0 only for a TCP packet without SYN: not the start of a connection
    uint8_t m_kind = 0;       // the notification's type
    int32_t m_inbound = 0;    // 1 when the notification's class is 1
    std::string m_appPath;    // the owner's executable; for the scan kinds the scan text
    std::string m_parentPath; // the owner's parent application, as the driver names it
    uint32_t m_srcAddr = 0;   // network byte order: the octets lie in memory in their written order
    uint32_t m_dstAddr = 0;   // network byte order
    uint8_t m_protocol = 0;
    uint16_t m_srcPort = 0; // TCP and UDP only
    uint16_t m_dstPort = 0;
    uint8_t m_icmpType = 0; // ICMP only
    std::string m_dateText;
    std::string m_timeText;
    OleDateTime m_time; // local time; the value the log database stores
    std::string m_srcText;
    std::string m_dstText;
    std::string m_protocolText;
    uint32_t m_knownPorts = 0; // kKnownSourcePort, kKnownDestinationPort
    uint32_t m_pid = 0;
    uint32_t m_parentPid = 0;

private:
    void readAddresses(const NotificationRecord& record);
    void readOwner(const NotificationRecord& record, DeviceControl* device, const PacketSources& sources);
    void readTime(const NotificationRecord& record, const LocalTimeFormat& format);
    void makeTexts(const ServiceNames* names);
};

// The verbose trace line of a packet, as the event handling writes it once it has completed the
// record's process ids and paths: "Firewall 0x<kind>,<app>(<pid>),<parent>(<parent pid>),<inbound>,
// <protocol>,<source>,<destination>".
std::string firewallTraceText(const CHVPacket& packet);

// An address in network byte order from one with the first octet most significant, and back.
uint32_t networkByteOrder(uint32_t hostOrder);
inline uint32_t hostByteOrder(uint32_t networkOrder) {
    return networkByteOrder(networkOrder);
}

} // namespace hv
