#include "filterdriver/PermissionBlock.h"

#include "driver/TextField.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace hv::filterdriver {

namespace {

// A block that shrank under the mapping would fault on the next read, so only a memory descriptor
// whose size can no longer change is taken: one sealed against shrinking and growing, which only a
// memfd made with MFD_ALLOW_SEALING can be. The seals are checked before the size, so the size read
// is the size for good.
bool sealedToItsSize(int fd) {
    constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;
    const int seals = fcntl(fd, F_GET_SEALS);
    return seals >= 0 && (seals & kSizeSeals) == kSizeSeals;
}

} // namespace

std::unique_ptr<PermissionBlock> PermissionBlock::map(int fd) {
    if (fd < 0 || !sealedToItsSize(fd))
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) != kPermissionBlockSize)
        return nullptr;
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
    const size_t count = std::min<size_t>(readU32(bytes(), kMonitorCountOffset), kMaxPermissionEntries);
    std::vector<MonitorEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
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

} // namespace hv::filterdriver
