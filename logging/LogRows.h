#pragma once

// The rows of the firewall log database as they are stored: one evLog row per logged packet or
// e-mail command, one evLogPI row per process-inspection event. The report viewer reads these
// values, so their encodings are fixed: dates are automation dates (days since 30 December 1899,
// local time, whole seconds), addresses are the 32-bit value with the first octet most significant
// read as a signed number, ports and protocols are plain numbers.

#include "logging/PacketTime.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

class CHVPacket;
class ProcessActivity;

// What an e-mail row carries besides the command line: the SMTP port over TCP.
inline constexpr int32_t kEmailRemotePort = 25;
inline constexpr int32_t kEmailProtocol = 6;

struct PacketLogRow {
    int64_t id = 0;             // assigned by the database; 0 for a row not yet stored
    std::optional<double> date; // nothing when the event's time has no automation date
    int32_t direction = 0;      // 1 inbound, 0 outbound and e-mail
    int32_t localIp = 0;
    int32_t localPort = 0;
    int32_t remoteIp = 0;
    int32_t remotePort = 0;
    int32_t protocol = 0;
    std::optional<std::string> application; // nothing (NULL) for a packet without an owner path

    bool operator==(const PacketLogRow&) const = default;
};

struct ProcessLogRow {
    int64_t id = 0;
    std::optional<double> date;
    int32_t reason = 0; // the notification type of the operation
    std::array<std::string, 4> info;
    std::string application;
    int32_t mode = 0; // the activity's action on block: 0, or -3 for process-start notices

    bool operator==(const ProcessLogRow&) const = default;
};

// 10.0.0.1 gives 167772161, 192.168.0.1 gives -1062731775, 255.255.255.255 gives -1.
int32_t signedAddress(uint32_t hostOrder);

// The stored date of a time; nothing for an invalid one, which is stored as NULL rather than as a
// made-up date.
std::optional<double> storedDate(const OleDateTime& time);

// The current local time as an automation date with whole seconds.
OleDateTime currentLocalOleDate();

// A packet's row: for an outbound packet the local end is the source, for an inbound one the
// destination.
PacketLogRow packetLogRow(const CHVPacket& packet);

// An outbound SMTP command at a given time: no addresses, remote port 25, TCP.
PacketLogRow emailLogRow(std::string_view commandLine, const OleDateTime& now);

// A process-inspection event: the activity's local time, type, path and action on block, with up to
// four detail texts (empty texts are stored as empty strings, never NULL).
ProcessLogRow processLogRow(const ProcessActivity& activity, std::string_view info0, std::string_view info1,
                            std::string_view info2, std::string_view info3);

} // namespace hv
