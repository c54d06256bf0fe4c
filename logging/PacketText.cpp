/*
 * Turns a packet's numbers into the texts shown for it. Both addressText and isKnownPort look
 * names up through serviceName, which accepts a null table and then reports no name. For ICMP,
 * protocolText joins the fixed protocol name with a message text loaded from the string table. The
 * functions change no shared state here, so they need no order of calls.
 */
#include "logging/PacketText.h"

#include "logging/ServiceNames.h"
#include "platform/StringTable.h"

#include <array>
#include <utility>

namespace hv {

namespace {

struct IcmpTypeName {
    uint8_t type;
    uint32_t stringId;
};

constexpr std::array<IcmpTypeName, 13> kIcmpTypeNames{{
    {0, 1209},  // Echo Reply
    {3, 1210},  // Destination Unreachable
    {4, 1211},  // Source Quench
    {5, 1212},  // Redirect (change route)
    {8, 1213},  // Echo Request
    {11, 1214}, // Time Exceeded
    {12, 1215}, // Parameter Problem
    {13, 1216}, // Timestamp Request
    {14, 1217}, // Timestamp Reply
    {15, 1218}, // Information Request
    {16, 1219}, // Information Reply
    {17, 1220}, // Address Mask Request
    {18, 1221}, // Address Mask Reply
}};

constexpr uint16_t kFirstUnprivilegedPort = 1024;

std::string protocolName(uint8_t protocol) {
    switch (protocol) {
    case kIpProtocolIcmp:
        return "ICMP (1)";
    case kIpProtocolIgmp:
        return "IGMP (2)";
    case kIpProtocolTcp:
        return "TCP (6)";
    case kIpProtocolUdp:
        return "UDP (17)";
    case kIpProtocolGre:
        return "GRE (47)";
    default:
        // The uint8_t is promoted to int, so protocol 50 gives the digits "50" and not a
        // character.
        return std::to_string(protocol);
    }
}

} // namespace

bool hasPorts(uint8_t protocol) {
    return protocol == kIpProtocolTcp || protocol == kIpProtocolUdp;
}

std::optional<std::string> serviceName(const ServiceNames* names, uint16_t port) {
    if (!names)
        return std::nullopt;
    return names->name(port);
}

std::string addressText(uint32_t hostOrderAddress, uint8_t protocol, uint16_t port,
                        const ServiceNames* names) {
    // Shifts bind tighter than &, so each octet moves down before it is masked: 0x0A000002 gives
    // 10, 0, 0 and 2. The top octet needs no mask, as only eight bits remain.
    std::string text =
        std::to_string(hostOrderAddress >> 24) + "." + std::to_string(hostOrderAddress >> 16 & 0xFF) + "." +
        std::to_string(hostOrderAddress >> 8 & 0xFF) + "." + std::to_string(hostOrderAddress & 0xFF);
    if (!hasPorts(protocol))
        return text;
    text += ":" + std::to_string(port);
    if (std::optional<std::string> name = serviceName(names, port))
        text += " (" + *name + ")";
    return text;
}

std::string icmpTypeText(uint8_t type) {
    for (const IcmpTypeName& entry : kIcmpTypeNames)
        if (entry.type == type)
            return loadString(entry.stringId);
    return {};
}

std::string protocolText(uint8_t protocol, uint8_t icmpType) {
    std::string text = protocolName(protocol);
    if (protocol == kIpProtocolIcmp)
        text += " " + icmpTypeText(icmpType);
    return text;
}

std::optional<std::string> scanText(uint8_t kind) {
    switch (kind) {
    // The three cases repeat the values of kXmasScanKind, kNullScanKind and kFinScanKind in
    // Packet.h, so both places must change together.
    case 6:
        return "XMas scan detected";
    case 7:
        return "NULL scan detected";
    case 8:
        return "FIN scan detected";
    default:
        return std::nullopt;
    }
}

// Port 1023 passes without a lookup, while 1024 needs a service name; with null names the range
// alone decides.
bool isKnownPort(uint16_t port, const ServiceNames* names) {
    return port < kFirstUnprivilegedPort || serviceName(names, port).has_value();
}

} // namespace hv
