#pragma once

// Port tracking: which programs own the machine's open TCP and UDP endpoints. The endpoint tables
// come from the host services; the owner of each endpoint from a PortOwners source, which in the
// controller is the filter driver's owner query. The port list is built as rows of ready texts, in
// the host's table order (sorted), TCP first, for the Port Tracking page and the port report.

#include "driver/DeviceControl.h"
#include "platform/HostServices.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hv {

class ServiceNames;

// The TCP state of a listening socket. The host tables say only whether a socket listens, so every
// other TCP endpoint carries kTcpStateEstablished.
inline constexpr uint32_t kTcpStateListening = 2;
inline constexpr uint32_t kTcpStateEstablished = 5;

// The path the driver gives for endpoints of the system itself, and the name shown in its place.
inline constexpr const char* kDriverSystemPath = "???";
inline constexpr const char* kSystemOwnerName = "System";

// One endpoint. Addresses in host byte order (first octet most significant), ports in host order.
// UDP entries leave state and the remote end 0.
struct PortEntry {
    uint32_t pid = 0;
    std::string path; // empty when no owner is known
    uint32_t state = 0;
    uint32_t localAddress = 0;
    uint16_t localPort = 0;
    uint32_t remoteAddress = 0;
    uint16_t remotePort = 0;
};

// Who owns a local endpoint.
class PortOwners {
public:
    virtual ~PortOwners() = default;
    // The owner's PID and image path; nothing when it is not known.
    virtual std::optional<PortOwner> owner(const HostEndpoint& endpoint) = 0;
};

// The filter driver's answer to the owner query (one request per endpoint), with the local address
// and port as the table holds them.
class DriverPortOwners : public PortOwners {
public:
    explicit DriverPortOwners(DeviceControl& device) : m_device(device) {}
    std::optional<PortOwner> owner(const HostEndpoint& endpoint) override;

private:
    DeviceControl& m_device;
};

// Without a driver: the PID the host's own table names, and that process's image path. The process
// table is read once, at the first question.
class HostPortOwners : public PortOwners {
public:
    explicit HostPortOwners(HostServices& host) : m_host(host) {}
    std::optional<PortOwner> owner(const HostEndpoint& endpoint) override;

private:
    HostServices& m_host;
    std::optional<std::map<uint32_t, std::string>> m_paths;
};

// With an empty `entries`: the number of TCP endpoints the host reports. Otherwise fills up to
// entries.size() of them, asking `owners` about each filled one (none: PID 0 and an empty path), and
// returns the number the host reported, which may be larger. A host that cannot be asked gives 0.
size_t ReadTcpPorts(HostServices& host, PortOwners* owners, std::span<PortEntry> entries);
// The same for UDP endpoints.
size_t ReadUdpPorts(HostServices& host, PortOwners* owners, std::span<PortEntry> entries);

// One row of the port list: columns 0 to 4 as shown, and the full path (hidden column 5), which
// also finds the program's icon.
struct PortRow {
    std::string name;     // the text after the last backslash of the path
    std::string pid;      // decimal
    std::string protocol; // "TCP" or "UDP"
    std::string local;    // "0.0.0.0:80 (www)"
    std::string remote;   // the remote end, or the listening text
    std::string path;
};

// The rows of the port list: every endpoint with an owner path, TCP first. Without an owner source
// (the driver is not open) the list is empty.
std::vector<PortRow> refillPortList(HostServices& host, PortOwners* owners, const ServiceNames* names);

// The rows as text lines for a terminal: a heading, then one line per row with the columns aligned,
// the full path last.
std::vector<std::string> portListLines(const std::vector<PortRow>& rows);

} // namespace hv
