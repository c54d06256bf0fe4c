#pragma once

// Whole numbers in byte buffers, read and written at explicit offsets. Most of what this program
// stores or exchanges is little-endian, the least significant byte first: the driver's frames, tables
// and notifications, the shared permission block, registry DWORD values, the stored rules, sites and
// archives, and the headers of executables (readU16 to appendU64). Addresses and ports inside IPv4
// headers, in the driver's site table and in the kernel's own tables are in network order, the most
// significant byte first (the Network functions).
//
// Callers check that the bytes are there: the offset and the width must lie inside the buffer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hv {

inline uint16_t readU16(std::span<const uint8_t> b, size_t off) {
    return uint16_t(b[off] | b[off + 1] << 8);
}
inline uint32_t readU32(std::span<const uint8_t> b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}
inline uint64_t readU64(std::span<const uint8_t> b, size_t off) {
    return uint64_t(readU32(b, off)) | uint64_t(readU32(b, off + 4)) << 32;
}

inline void writeU16(std::span<uint8_t> b, size_t off, uint16_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}
inline void writeU32(std::span<uint8_t> b, size_t off, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        b[off + i] = uint8_t(v >> (8 * i));
}
inline void writeU64(std::span<uint8_t> b, size_t off, uint64_t v) {
    writeU32(b, off, uint32_t(v));
    writeU32(b, off + 4, uint32_t(v >> 32));
}

inline void appendU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
inline void appendU64(std::vector<uint8_t>& out, uint64_t v) {
    appendU32(out, uint32_t(v));
    appendU32(out, uint32_t(v >> 32));
}

inline uint16_t readNetworkU16(std::span<const uint8_t> b, size_t off) {
    return uint16_t(b[off] << 8 | b[off + 1]);
}
inline uint32_t readNetworkU32(std::span<const uint8_t> b, size_t off) {
    return uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 | uint32_t(b[off + 2]) << 8 |
           uint32_t(b[off + 3]);
}
inline void writeNetworkU16(std::span<uint8_t> b, size_t off, uint16_t v) {
    b[off] = uint8_t(v >> 8);
    b[off + 1] = uint8_t(v);
}
inline void writeNetworkU32(std::span<uint8_t> b, size_t off, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        b[off + i] = uint8_t(v >> (24 - 8 * i));
}
inline void appendNetworkU32(std::vector<uint8_t>& out, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (24 - 8 * i)));
}

} // namespace hv
