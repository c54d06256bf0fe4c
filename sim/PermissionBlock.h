#pragma once

// The process-permission block the controller shares with the driver: a memory descriptor of
// exactly 1,108,244 bytes that the controller writes in place and the driver only reads. Every read
// goes to the shared bytes, so a change is seen at once; counts are clamped to the 2048 slots.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hv::sim {

constexpr size_t kPermissionBlockSize = 1108244;
constexpr size_t kMonitorEntrySize = 280;
constexpr size_t kExecEntrySize = 261;
constexpr size_t kMaxBlockEntries = 2048;
constexpr size_t kMonitorCountOffset = 0;
constexpr size_t kMonitorEntriesOffset = 4;
constexpr size_t kPiModeOffset = 0x8C004;
constexpr size_t kDetectUnknownOffset = 0x8C008;
constexpr size_t kExecCountOffset = 0x8C00C;
constexpr size_t kExecEntriesOffset = 0x8C010;
constexpr size_t kCategoryCount = 20;

struct MonitorEntry {
    std::string path;
    std::array<uint8_t, kCategoryCount> values{};
};

struct ExecEntry {
    std::string path;
    uint8_t flag = 0;
};

class PermissionBlock {
public:
    // Maps the descriptor read-only; nothing when it is not a block of the exact size.
    static std::unique_ptr<PermissionBlock> map(int fd);
    ~PermissionBlock();
    PermissionBlock(const PermissionBlock&) = delete;
    PermissionBlock& operator=(const PermissionBlock&) = delete;

    uint32_t piMode() const;
    uint32_t detectUnknown() const;
    std::vector<MonitorEntry> monitorEntries() const;
    std::vector<ExecEntry> execEntries() const;
    // Lookups by lower-case path.
    std::optional<MonitorEntry> findMonitor(const std::string& lowerPath) const;
    std::optional<uint8_t> findExec(const std::string& lowerPath) const;

private:
    explicit PermissionBlock(const uint8_t* bytes) : m_bytes(bytes) {}
    std::span<const uint8_t> bytes() const { return {m_bytes, kPermissionBlockSize}; }

    const uint8_t* m_bytes;
};

} // namespace hv::sim
