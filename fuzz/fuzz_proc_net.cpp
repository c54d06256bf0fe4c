// The /proc parsers of the Linux host services: endpoint tables (IPv4 and IPv6, TCP and UDP), the
// routing table, stat lines, descriptor links, task status texts and memory maps. The first byte picks the table kind.

#include "platform/ProcHostServices.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool tcp = data[0] & 1;
    const bool ipv6 = data[0] & 2;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const hv::ProcSocket& socket : hv::parseProcNetTable(text, tcp, ipv6))
        if (!tcp && socket.endpoint.listening)
            __builtin_trap();
    hv::parseProcRoutes(text);
    // Only a crash matters for the parses below; what they find is thrown away.
    (void)hv::parseProcStat(text);
    (void)hv::parseSocketLink(text);
    (void)hv::parseStatusTgid(text);
    hv::parseMappedFile(text, uint64_t(data[0]) << 12);
    return 0;
}
