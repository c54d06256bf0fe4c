#pragma once

// The driver's side of the process-permission block the controller shares with it (its layout is in
// driver/PermissionBlockLayout.h): a sealed memory descriptor of exactly kPermissionBlockSize bytes
// that the controller writes in place and the driver only reads. Every read goes to the shared bytes, so a
// change is seen at once; counts are clamped to the 2048 slots.

#include "driver/PermissionBlockLayout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hv::filterdriver {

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
    // Maps the descriptor read-only; nothing when it is not a memory descriptor sealed against
    // shrinking and growing (F_SEAL_SHRINK and F_SEAL_GROW) and of exactly the block's size.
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

} // namespace hv::filterdriver
