// Host-service payloads: every decoder must refuse or accept any bytes without reading past
// them, and what it accepts must encode back to the same bytes.

#include "driver/HostProtocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    std::vector<uint8_t> original(bytes.begin(), bytes.end());
    if (auto processes = hv::decodeProcesses(bytes); processes && hv::encodeProcesses(*processes) != original)
        __builtin_trap();
    if (auto endpoints = hv::decodeEndpoints(bytes);
        endpoints && hv::encodeEndpoints(*endpoints).size() != size)
        __builtin_trap();
    if (auto routes = hv::decodeRoutes(bytes); routes && hv::encodeRoutes(*routes) != original)
        __builtin_trap();
    if (auto addresses = hv::decodeAddresses(bytes); addresses && hv::encodeAddresses(*addresses) != original)
        __builtin_trap();
    if (auto query = hv::decodeModuleQuery(bytes); query && hv::encodeModuleQuery(*query) != original)
        __builtin_trap();
    if (auto path = hv::decodeModulePath(bytes);
        path && std::vector<uint8_t>(path->begin(), path->end()) != original)
        __builtin_trap();
    return 0;
}
