#pragma once

// The texts a packet record shows: its addresses with ports and service names, its protocol, the
// ICMP message type and the port-scan notices that stand in place of an application.

#include <cstdint>
#include <optional>
#include <string>

namespace hv {

class ServiceNames;

inline constexpr uint8_t kIpProtocolIcmp = 1;
inline constexpr uint8_t kIpProtocolIgmp = 2;
inline constexpr uint8_t kIpProtocolTcp = 6;
inline constexpr uint8_t kIpProtocolUdp = 17;
inline constexpr uint8_t kIpProtocolGre = 47;

// Whether a protocol carries the ports the record reads: TCP and UDP.
bool hasPorts(uint8_t protocol);

// The name of a port, or nothing when there are no names or the port has none.
std::optional<std::string> serviceName(const ServiceNames* names, uint16_t port);

// "10.0.0.2" for an address (first octet most significant); for a protocol with ports ":80" follows,
// and " (www)" when the port has a service name.
std::string addressText(uint32_t hostOrderAddress, uint8_t protocol, uint16_t port,
                        const ServiceNames* names);

// "TCP (6)" and the like for the protocols the firewall names, the bare number for others. ICMP adds a
// blank and the message type's text, which is empty for a type without one.
std::string protocolText(uint8_t protocol, uint8_t icmpType);
// The text of an ICMP message type from the string table; empty for a type it does not name.
std::string icmpTypeText(uint8_t type);

// The notice shown in place of the application for the port-scan kinds; nothing for other kinds.
std::optional<std::string> scanText(uint8_t kind);

// A port below 1024, or one with a service name, counts as well known.
bool isKnownPort(uint16_t port, const ServiceNames* names);

} // namespace hv
