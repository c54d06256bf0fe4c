/*
 * Turns host-service tables and queries into payload bytes and back. Encoders append fields in
 * order while decoders read them at fixed offsets, so a changed field has to be changed on both
 * sides and in the entry size constants. Decoders check lengths before they read and give back
 * nothing rather than part of a table. Tables of fixed-size entries share one count check; process
 * entries vary in length and are walked one at a time.
 */
#include "driver/HostProtocol.h"

#include "driver/DeviceProtocol.h"
#include "platform/ByteOrder.h"

#include <algorithm>

namespace hv {

namespace {

// The entry count of a table, if the payload has room for that many fixed-size entries exactly.
std::optional<uint32_t> fixedTableCount(std::span<const uint8_t> bytes, size_t entrySize) {
    if (bytes.size() < 4)
        return std::nullopt;
    uint32_t count = readU32(bytes, 0);
    // Dividing the size, instead of multiplying the count, keeps a huge count from overflowing.
    // With 20-byte entries a 44-byte payload must announce 2; an empty table is 4 bytes announcing
    // 0.
    if ((bytes.size() - 4) % entrySize != 0 || (bytes.size() - 4) / entrySize != count)
        return std::nullopt;
    return count;
}

} // namespace

std::vector<uint8_t> encodeProcesses(const std::vector<HostProcess>& processes) {
    std::vector<uint8_t> out;
    appendU32(out, uint32_t(processes.size()));
    for (const HostProcess& p : processes) {
        // A longer path is cut rather than refused, because decodeProcesses() rejects the whole
        // table over one path beyond the limit.
        size_t length = std::min(p.imagePath.size(), kMaxHostPathLength);
        appendU32(out, p.pid);
        appendU32(out, p.parentPid);
        appendU64(out, p.cpuTime100ns);
        appendU64(out, p.sampleTime100ns);
        appendU32(out, p.threadCount);
        appendU32(out, uint32_t(length));
        out.insert(out.end(), p.imagePath.begin(), p.imagePath.begin() + length);
    }
    return out;
}

std::optional<std::vector<HostProcess>> decodeProcesses(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4)
        return std::nullopt;
    uint32_t count = readU32(bytes, 0);
    // Every entry takes at least its fixed part, which bounds a count that lies.
    if (count > (bytes.size() - 4) / kHostProcessFixedSize)
        return std::nullopt;
    std::vector<HostProcess> processes;
    // The check above keeps this allocation in proportion to the payload: 100 bytes leave room for
    // at most 3 entries of 32 bytes, whatever the count says.
    processes.reserve(count);
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        // The count check allowed for no path bytes, and earlier paths may have used up the room,
        // so it is checked again for each entry. The position never passes the end, so the
        // subtraction cannot wrap.
        if (bytes.size() - at < kHostProcessFixedSize)
            return std::nullopt;
        HostProcess p;
        p.pid = readU32(bytes, at);
        p.parentPid = readU32(bytes, at + 4);
        p.cpuTime100ns = readU64(bytes, at + 8);
        p.sampleTime100ns = readU64(bytes, at + 16);
        p.threadCount = readU32(bytes, at + 24);
        uint32_t length = readU32(bytes, at + 28);
        at += kHostProcessFixedSize;
        // Checked before the path is copied; the remaining size is compared, so no sum of position
        // and length can overflow.
        if (length > kMaxHostPathLength || bytes.size() - at < length)
            return std::nullopt;
        p.imagePath.assign(bytes.begin() + at, bytes.begin() + at + length);
        at += length;
        processes.push_back(std::move(p));
    }
    // Bytes left over after the last entry mean that count and content disagree.
    if (at != bytes.size())
        return std::nullopt;
    return processes;
}

std::vector<uint8_t> encodeEndpoints(const std::vector<HostEndpoint>& endpoints) {
    std::vector<uint8_t> out;
    appendU32(out, uint32_t(endpoints.size()));
    for (const HostEndpoint& e : endpoints) {
        // The protocol byte is the reverse of the flag: 0 stands for TCP, 1 for UDP.
        out.push_back(e.tcp ? 0 : 1);
        out.push_back(e.listening ? 1 : 0);
        appendU16(out, e.localPort);
        appendU16(out, e.remotePort);
        // Fills offset 6 so that the addresses start at 8; decodeEndpoints() does not look at it.
        appendU16(out, 0);
        appendU32(out, e.localAddress);
        appendU32(out, e.remoteAddress);
        appendU32(out, e.pid);
    }
    return out;
}

std::optional<std::vector<HostEndpoint>> decodeEndpoints(std::span<const uint8_t> bytes) {
    std::optional<uint32_t> count = fixedTableCount(bytes, kHostEndpointSize);
    if (!count)
        return std::nullopt;
    std::vector<HostEndpoint> endpoints;
    endpoints.reserve(*count);
    for (size_t at = 4; at < bytes.size(); at += kHostEndpointSize) {
        // Other values are refused, since the comparisons below would quietly read a 2 as UDP or
        // as not listening.
        if (bytes[at] > 1 || bytes[at + 1] > 1)
            return std::nullopt;
        HostEndpoint e;
        e.tcp = bytes[at] == 0;
        e.listening = bytes[at + 1] == 1;
        e.localPort = readU16(bytes, at + 2);
        e.remotePort = readU16(bytes, at + 4);
        e.localAddress = readU32(bytes, at + 8);
        e.remoteAddress = readU32(bytes, at + 12);
        e.pid = readU32(bytes, at + 16);
        endpoints.push_back(e);
    }
    return endpoints;
}

std::vector<uint8_t> encodeRoutes(const std::vector<HostRoute>& routes) {
    std::vector<uint8_t> out;
    appendU32(out, uint32_t(routes.size()));
    for (const HostRoute& r : routes) {
        appendU32(out, r.destination);
        appendU32(out, r.mask);
    }
    return out;
}

std::optional<std::vector<HostRoute>> decodeRoutes(std::span<const uint8_t> bytes) {
    std::optional<uint32_t> count = fixedTableCount(bytes, kHostRouteSize);
    if (!count)
        return std::nullopt;
    std::vector<HostRoute> routes;
    routes.reserve(*count);
    // The count check made the size come out even, so the last entry is whole: a 20-byte payload
    // has routes at 4 and 12.
    for (size_t at = 4; at < bytes.size(); at += kHostRouteSize)
        routes.push_back({readU32(bytes, at), readU32(bytes, at + 4)});
    return routes;
}

std::vector<uint8_t> encodeAddresses(const std::vector<uint32_t>& addresses) {
    std::vector<uint8_t> out;
    for (uint32_t a : addresses)
        appendU32(out, a);
    return out;
}

std::optional<std::vector<uint32_t>> decodeAddresses(std::span<const uint8_t> bytes) {
    // The length alone gives the number: 12 bytes are three addresses, and an empty payload is an
    // empty list, not a failure.
    if (bytes.size() % 4 != 0)
        return std::nullopt;
    std::vector<uint32_t> addresses;
    for (size_t at = 0; at < bytes.size(); at += 4)
        addresses.push_back(readU32(bytes, at));
    return addresses;
}

std::vector<uint8_t> encodeModuleQuery(const HostModuleQuery& query) {
    std::vector<uint8_t> out;
    appendU32(out, query.pid);
    appendU64(out, query.handle);
    return out;
}

std::optional<HostModuleQuery> decodeModuleQuery(std::span<const uint8_t> bytes) {
    if (bytes.size() != kHostModuleQuerySize)
        return std::nullopt;
    // The handle follows the PID directly at offset 4, with no padding between them.
    return HostModuleQuery{readU32(bytes, 0), readU64(bytes, 4)};
}

std::optional<std::string> decodeModulePath(std::span<const uint8_t> bytes) {
    // An empty payload passes and gives an empty path.
    if (bytes.size() > kMaxHostPathLength || std::find(bytes.begin(), bytes.end(), 0) != bytes.end())
        return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

} // namespace hv
