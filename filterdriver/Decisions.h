#pragma once

// How the driver judges each packet, process operation and process start from the state the
// controller gave it. Pure functions of that state and of what the machine says about the packet's
// process; the host applies the verdicts and queues the notifications.

#include "driver/NotificationRecord.h"
#include "filterdriver/DriverState.h"
#include "filterdriver/Packet.h"
#include "filterdriver/ProcessLookup.h"

#include <array>
#include <optional>

namespace hv::filterdriver {

// Notification types of network events.
namespace nettype {
constexpr uint8_t Unknown = 1; // no rule of the application covers the packet
constexpr uint8_t Blocked = 3; // blocked by a deny rule, by mode 1 or by block-all-except
constexpr uint8_t Changed = 5; // the controller is asked for the changed-application check
constexpr uint8_t XmasScan = 6;
constexpr uint8_t NullScan = 7;
constexpr uint8_t FinScan = 8;
constexpr uint8_t Smtp = 9;
constexpr uint8_t Restricted = 10;
constexpr uint8_t RestrictedParent = 11;
constexpr uint8_t MailBlocked = 12;
constexpr uint8_t Attachment = 13;
} // namespace nettype

// The name the rule table gives the operating system's own processes.
inline constexpr const char* kSystemServicesApp = " System services";

struct PacketVerdict {
    bool pass = true;
    std::optional<uint8_t> report; // notification type, when the packet is reported
};

enum class Verdict { Allow, Deny, Ask };

PacketVerdict decidePacket(const DriverState& state, const ProcessLookup& processes,
                           const PacketEvent& packet);
// The question of the controller to its user that a blocked packet waits for: about its program,
// which has no rule for the packet yet, or about the program's parent, which is not among those
// allowed to start programs that use the network. Only a TCP connection attempt or a UDP packet of a
// program the rule table names by its own path waits. A blocked program (a deny rule, block-all, a
// restricted or scanning site) waits for nothing.
enum class Question { None, Program, Parent };
Question pendingQuestion(const ProcessLookup& processes, const PacketEvent& packet,
                         const PacketVerdict& verdict);
// A scan type (6, 7, 8) for an inbound TCP packet with the flag pattern of a scan.
std::optional<uint8_t> scanType(const PacketEvent& packet);
// The remote end of a packet: its source when inbound, its destination when outbound.
uint32_t remoteAddress(const PacketEvent& packet);

using NotificationBytes = std::array<uint8_t, kNotificationSize>;

// The record that reports a packet: the time, the direction, an IPv4 header, ports or the ICMP type
// and the owner's process ID.
NotificationRecord packetRecord(const PacketEvent& packet, uint8_t type);
// The same record as it is queued, with a TCP packet's header length and flags at bytes 42 and 43.
NotificationBytes packetNotification(const PacketEvent& packet, uint8_t type);
// Now as a Windows file time (100 ns since 1601), the time stamp of every record.
uint64_t fileTimeNow();

Verdict decideOperation(const DriverState& state, const std::string& actingPath, uint8_t type);
Verdict decideStart(const DriverState& state, const std::string& path);

} // namespace hv::filterdriver
