/*
 * Gives typed, read-only access to a block of memory shared through a file descriptor. map()
 * checks the descriptor and creates the only kind of object there is, which owns the mapping until
 * its destructor. Nothing is cached: the accessors decode the shared bytes on every call, and the
 * find methods decode a whole table to search it.
 */
#include "sim/PermissionBlock.h"

#include "driver/TextField.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace hv::sim {

// The descriptor is neither kept nor closed here; the mapping stays valid after the caller closes
// it.
std::unique_ptr<PermissionBlock> PermissionBlock::map(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) != kPermissionBlockSize)
        return nullptr;
    // A block that shrank under the mapping would fault on the next read; where the descriptor allows
    // sealing, forbid that. A descriptor made without sealing is still accepted.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK);
    void* mapped = mmap(nullptr, kPermissionBlockSize, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    return std::unique_ptr<PermissionBlock>(new PermissionBlock(static_cast<const uint8_t*>(mapped)));
}

PermissionBlock::~PermissionBlock() {
    munmap(const_cast<uint8_t*>(m_bytes), kPermissionBlockSize);
}

uint32_t PermissionBlock::piMode() const {
    return readU32(bytes(), kPiModeOffset);
}

uint32_t PermissionBlock::detectUnknown() const {
    return readU32(bytes(), kDetectUnknownOffset);
}

std::vector<MonitorEntry> PermissionBlock::monitorEntries() const {
    // The count comes from memory another process writes, so it is read once and clamped before it
    // sizes the vector and bounds the loop.
    const size_t count = std::min<size_t>(readU32(bytes(), kMonitorCountOffset), kMaxPermissionEntries);
    std::vector<MonitorEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        // Entries lie back to back after the count: entry 2 starts at byte 4 + 2 * 280 = 564.
        const auto entry = bytes().subspan(kMonitorEntriesOffset + i * kMonitorEntrySize, kMonitorEntrySize);
        std::copy_n(entry.begin(), kCategoryCount, entries[i].values.begin());
        entries[i].path = readTextField(entry.subspan(kMonitorKeyOffset, kKeyFieldSize));
    }
    return entries;
}

std::vector<ExecEntry> PermissionBlock::execEntries() const {
    const size_t count = std::min<size_t>(readU32(bytes(), kExecCountOffset), kMaxPermissionEntries);
    std::vector<ExecEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        const auto entry = bytes().subspan(kExecEntriesOffset + i * kExecEntrySize, kExecEntrySize);
        entries[i].flag = entry[kExecFlagOffset];
        entries[i].path = readTextField(entry.subspan(kExecKeyOffset, kKeyFieldSize));
    }
    return entries;
}

// The comparison is exact, so the caller must pass the path already in lower case. Where a path
// occurs twice, the first entry wins.
std::optional<MonitorEntry> PermissionBlock::findMonitor(const std::string& lowerPath) const {
    for (MonitorEntry& e : monitorEntries())
        if (e.path == lowerPath)
            return std::move(e);
    return std::nullopt;
}

std::optional<uint8_t> PermissionBlock::findExec(const std::string& lowerPath) const {
    for (const ExecEntry& e : execEntries())
        if (e.path == lowerPath)
            return e.flag;
    return std::nullopt;
}

} // namespace hv::sim
