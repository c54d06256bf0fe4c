/*
 * Builds the byte images a controller would send, so tests can feed a simulated driver without a
 * controller. The table helpers return plain byte vectors that go straight into a request, while
 * BlockWriter fills a shared memory descriptor whose fd() is handed over beside the request. The
 * writer keeps its own mapping of that memory, so a test writes modes and entries through the
 * object and shares only the descriptor. The object must outlive the use of the descriptor, which
 * its destructor closes.
 */
#pragma once

// Builders for the tables and the permission block a controller sends to the simulated driver.

#include "driver/DeviceProtocol.h"
#include "driver/TextField.h"
#include "filterdriver/DriverState.h"
#include "filterdriver/PermissionBlock.h"
#include "sim/Scenario.h"
#include "support/DriverTables.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace hv::sim::test {

using hv::test::appBytes;
using hv::test::ruleBytes;
using hv::test::RuleShape;

// A rule of another protocol: the protocol number at byte 2 and, for ICMP, the type mask at 6.
inline std::vector<uint8_t> otherRuleBytes(uint8_t group, uint8_t directions, uint8_t protocol,
                                           uint32_t icmpTypes) {
    // Bytes not written below, such as 3 to 5, stay zero in the ten-byte rule.
    std::vector<uint8_t> b(10, 0);
    b[0] = group;
    b[1] = directions;
    b[2] = protocol;
    writeU32(b, 6, icmpTypes);
    return b;
}

inline std::vector<uint8_t> siteBytes(const std::vector<SiteEntry>& sites) {
    std::vector<uint8_t> out;
    for (const SiteEntry& s : sites) {
        const auto e = encodeSiteEntry(s);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

inline std::vector<uint8_t> pathBytes(const std::vector<std::string>& paths) {
    return packPathFields(paths);
}

// A permission block in a memory descriptor, written the way the controller writes it: sealed
// against shrinking and growing unless other seals are asked for.
constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;

class BlockWriter {
public:
    // The length is set before the seals are added, because a descriptor sealed against shrinking
    // and growing refuses ftruncate. Passing 0 for the seals leaves it unsealed.
    explicit BlockWriter(size_t size = kPermissionBlockSize, int seals = kSizeSeals) {
        m_fd = memfd_create("permissions", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (m_fd >= 0 && ftruncate(m_fd, off_t(size)) == 0)
            m_bytes = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0));
        if (m_fd >= 0 && seals != 0)
            fcntl(m_fd, F_ADD_SEALS, seals);
        m_size = size;
    }
    ~BlockWriter() {
        if (m_bytes && m_bytes != MAP_FAILED)
            munmap(m_bytes, m_size);
        if (m_fd >= 0)
            close(m_fd);
    }
    int fd() const { return m_fd; }
    std::span<uint8_t> bytes() { return {m_bytes, m_size}; }

    void setModes(uint32_t piMode, uint32_t detectUnknown) {
        writeU32(bytes(), kPiModeOffset, piMode);
        writeU32(bytes(), kDetectUnknownOffset, detectUnknown);
    }
    void addMonitor(const std::string& path, std::array<uint8_t, 20> values) {
        const uint32_t n = readU32(bytes(), kMonitorCountOffset);
        // The current count picks the slot: with n = 2 the new entry starts two entry sizes past
        // the first. The count is raised last, once the entry is filled.
        auto entry = bytes().subspan(kMonitorEntriesOffset + n * kMonitorEntrySize, kMonitorEntrySize);
        std::memcpy(entry.data(), values.data(), 20);
        writeTextField(entry.subspan(20, kPathFieldSize), path);
        writeU32(bytes(), kMonitorCountOffset, n + 1);
    }
    void addExec(const std::string& path, uint8_t flag) {
        const uint32_t n = readU32(bytes(), kExecCountOffset);
        auto entry = bytes().subspan(kExecEntriesOffset + n * kExecEntrySize, kExecEntrySize);
        entry[0] = flag;
        writeTextField(entry.subspan(1, kPathFieldSize), path);
        writeU32(bytes(), kExecCountOffset, n + 1);
    }

private:
    int m_fd = -1;
    uint8_t* m_bytes = nullptr;
    size_t m_size = 0;
};

inline std::array<uint8_t, 20> allValues(uint8_t v) {
    std::array<uint8_t, 20> a;
    a.fill(v);
    return a;
}

// The first octet lands in the highest byte: ip(10, 0, 0, 5) gives 0x0A000005.
inline uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}

} // namespace hv::sim::test
