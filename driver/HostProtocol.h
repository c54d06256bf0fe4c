#pragma once

// Payloads of the host-service calls (codes in platform/HostServices.h), carried in the device
// framing on the host socket. Integers are little-endian; addresses are host-order values (first
// octet most significant) written as u32; every table starts with a u32 entry count.
//
//   Processes  reply: count, then per process:
//                0 u32 PID, 4 u32 parent PID, 8 u64 CPU time (100 ns), 16 u64 the host's clock
//                when the CPU time was read (100 ns, 0: none), 24 u32 threads, 28 u32 path length,
//                32.. path bytes (no terminator)
//   Endpoints  reply: count, then 20 bytes per endpoint:
//                0 u8 protocol (0 TCP, 1 UDP), 1 u8 listening (0 or 1), 2 u16 local port,
//                4 u16 remote port, 6 u16 zero, 8 u32 local address, 12 u32 remote address, 16 u32 PID
//   Routes     reply: count, then 8 bytes per route: 0 u32 destination, 4 u32 mask
//   ResolveName request: the name's bytes; reply: n x u32 addresses (no count: the length says it)
//   Terminate, Suspend request: u32 PID; reply: no output, status Ok when done, Failed otherwise
//   ThreadOwner request: u32 thread ID; reply: u32 PID of its process; Failed when the host knows no
//                such thread
//   ModuleFile request: 0 u32 PID, 4 u64 module handle (its load address); reply: the path bytes
//                (Windows form, no terminator); Failed when the host knows no such module
//
// Decoders refuse any payload that is not exactly what its count announces.

#include "platform/HostServices.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hv {

constexpr size_t kHostProcessFixedSize = 32;
constexpr size_t kHostEndpointSize = 20;
constexpr size_t kHostRouteSize = 8;
constexpr size_t kHostModuleQuerySize = 12;
// Longest image path a process entry may carry.
constexpr size_t kMaxHostPathLength = 32768;

std::vector<uint8_t> encodeProcesses(const std::vector<HostProcess>& processes);
std::optional<std::vector<HostProcess>> decodeProcesses(std::span<const uint8_t> bytes);

std::vector<uint8_t> encodeEndpoints(const std::vector<HostEndpoint>& endpoints);
std::optional<std::vector<HostEndpoint>> decodeEndpoints(std::span<const uint8_t> bytes);

std::vector<uint8_t> encodeRoutes(const std::vector<HostRoute>& routes);
std::optional<std::vector<HostRoute>> decodeRoutes(std::span<const uint8_t> bytes);

std::vector<uint8_t> encodeAddresses(const std::vector<uint32_t>& addresses);
std::optional<std::vector<uint32_t>> decodeAddresses(std::span<const uint8_t> bytes);

struct HostModuleQuery {
    uint32_t pid = 0;
    uint64_t handle = 0;
};
std::vector<uint8_t> encodeModuleQuery(const HostModuleQuery& query);
std::optional<HostModuleQuery> decodeModuleQuery(std::span<const uint8_t> bytes);
// A module's path; nothing when it is longer than kMaxHostPathLength or holds a zero byte, which no
// path does.
std::optional<std::string> decodeModulePath(std::span<const uint8_t> bytes);

} // namespace hv
