#pragma once

// Facts about the machine and control over its processes: the process table with its counters,
// the TCP and UDP endpoint tables, the routing table, name resolution, and ending or suspending a
// process. The simulated host serves them over a socket; tests use an in-memory fake.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hv {

struct HostProcess {
    uint32_t pid = 0;
    uint32_t parentPid = 0;
    std::string imagePath;     // Windows form, e.g. "C:\Windows\explorer.exe"
    uint64_t cpuTime100ns = 0; // user plus kernel time consumed so far, in 100 ns units
    uint32_t threadCount = 0;
    // The host's own clock when the CPU time was read, in 100 ns units from any origin: the time the
    // CPU time runs against, so that only these two together give a processor percentage. A host
    // whose clock runs faster than the wall clock (a simulated machine at a higher speed) counts both
    // in its own time. 0 when the host keeps no such clock.
    uint64_t sampleTime100ns = 0;
};

struct HostEndpoint {
    bool tcp = true;
    uint32_t localAddress = 0; // host byte order, first octet most significant
    uint16_t localPort = 0;
    uint32_t remoteAddress = 0;
    uint16_t remotePort = 0;
    bool listening = false;
    uint32_t pid = 0;
};

struct HostRoute {
    uint32_t destination = 0; // host byte order
    uint32_t mask = 0;
};

class HostServices {
public:
    virtual ~HostServices() = default;

    // Each returns nothing when the host cannot be asked; an empty list is a valid answer.
    virtual std::optional<std::vector<HostProcess>> processes() = 0;
    virtual std::optional<std::vector<HostEndpoint>> endpoints() = 0;
    virtual std::optional<std::vector<HostRoute>> routes() = 0;
    // IPv4 addresses (host byte order) of a name; empty when it does not resolve.
    virtual std::vector<uint32_t> resolveName(const std::string& name) = 0;
    virtual bool terminateProcess(uint32_t pid) = 0;
    virtual bool suspendProcess(uint32_t pid) = 0;
    // The process a thread belongs to; nothing when the host cannot tell (the default).
    virtual std::optional<uint32_t> threadOwner(uint32_t /*threadId*/) { return std::nullopt; }
    // The file of a module loaded in a process, named by the module's handle (its load address in that
    // process); empty when the host cannot tell (the default).
    virtual std::string moduleFileName(uint32_t /*pid*/, uint64_t /*moduleHandle*/) { return {}; }
};

// Host-service request codes, carried in the device framing on the host socket.
namespace hostcode {
constexpr uint32_t Processes = 0x1001;   // out: the process table
constexpr uint32_t Endpoints = 0x1002;   // out: the endpoint table
constexpr uint32_t Routes = 0x1003;      // out: the routing table
constexpr uint32_t ResolveName = 0x1004; // in: name bytes; out: n x u32 addresses
constexpr uint32_t Terminate = 0x1005;   // in: u32 PID
constexpr uint32_t Suspend = 0x1006;     // in: u32 PID
constexpr uint32_t ThreadOwner = 0x1007; // in: u32 thread ID; out: u32 PID
constexpr uint32_t ModuleFile = 0x1008;  // in: u32 PID, u64 module handle; out: path bytes
} // namespace hostcode

} // namespace hv
