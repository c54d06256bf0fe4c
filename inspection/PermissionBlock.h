#pragma once

// The permission block: the fixed-layout memory the driver reads to decide restricted process
// operations without asking. It holds two lists of at most 2048 entries, each with its count, and the
// two process-inspection settings. All integers are 32-bit little-endian; every field is read and
// written at its explicit offset:
//
//   0          u32  number of ProcessMonitor entries
//   4          2048 ProcessMonitor entries of 280 bytes: 20 permission values, then the
//                   260-byte zero-terminated lower-case application key
//   0x8C004    u32  "PI Mode"
//   0x8C008    u32  "DetectUnknown"
//   0x8C00C    u32  number of Perm2Exec entries
//   0x8C010    2048 Perm2Exec entries of 261 bytes: the flag, then the 260-byte path
//   1,107,984  260  reserved, left zero
//
// The block the driver sees is a sealed memory descriptor mapped read/write by this program; the
// quarantine keeps a private block of the same layout in ordinary memory. Entries are changed in place
// so that the driver sees each single write at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

inline constexpr size_t kPermissionBlockSize = 1108244;
inline constexpr size_t kMonitorEntrySize = 280;
inline constexpr size_t kExecEntrySize = 261;
inline constexpr size_t kMaxPermissionEntries = 2048;
inline constexpr size_t kMonitorCountOffset = 0;
inline constexpr size_t kMonitorEntriesOffset = 4;
inline constexpr size_t kPiModeOffset = 0x8C004;
inline constexpr size_t kDetectUnknownOffset = 0x8C008;
inline constexpr size_t kExecCountOffset = 0x8C00C;
inline constexpr size_t kExecEntriesOffset = 0x8C010;
inline constexpr size_t kReservedOffset = 1107984;
inline constexpr size_t kKeyFieldSize = 260;
// A key keeps at most this many bytes, so that its field always ends with a zero byte.
inline constexpr size_t kMaxKeyLength = kKeyFieldSize - 1;

inline constexpr size_t kCategoryCount = 20;
inline constexpr uint32_t kCategorySendMessage = 13;
inline constexpr uint32_t kCategoryPostMessage = 14;
inline constexpr uint32_t kCategoryAllOperations = 18;
// Notification type of a process start: no category, answered from the Perm2Exec list.
inline constexpr uint32_t kProcessStartType = 21;

// Permission values.
inline constexpr uint8_t kPermDenied = 0;
inline constexpr uint8_t kPermAllowed = 1;
inline constexpr uint8_t kPermAsk = 0xFF;

// Perm2Exec flags: bit 0 is the verdict (may run), bit 1 marks a decision for this run only.
inline constexpr uint8_t kExecBlocked = 0;
inline constexpr uint8_t kExecAllowed = 1;
inline constexpr uint8_t kExecBlockedThisRun = 2;
inline constexpr uint8_t kExecAllowedThisRun = 3;
inline constexpr uint8_t kExecThisRunBit = 0x2;

using PermissionValues = std::array<uint8_t, kCategoryCount>;

// The form a path takes as a key of either list: ASCII letters lowered, cut to kMaxKeyLength bytes.
// Lookups use the same form, so a key that had to be cut is still found by its full path.
std::string permissionKey(std::string_view path);

// A category and its partner: sending and posting window messages always hold the same value.
inline bool isMessageCategory(uint32_t category) {
    return category == kCategorySendMessage || category == kCategoryPostMessage;
}

class PermissionBlock {
public:
    // A block in a sealed memory descriptor (sealed against shrinking, so the driver's mapping can never
    // lose its pages) mapped read/write; null when it cannot be made or mapped.
    static std::unique_ptr<PermissionBlock> createShared();
    // A block in ordinary memory, never shared.
    static std::unique_ptr<PermissionBlock> createPrivate();
    ~PermissionBlock();
    PermissionBlock(const PermissionBlock&) = delete;
    PermissionBlock& operator=(const PermissionBlock&) = delete;

    // The memory descriptor to share with the driver; -1 for a private block.
    int descriptor() const { return m_fd; }
    std::span<const uint8_t> bytes() const { return {m_bytes, kPermissionBlockSize}; }

    uint32_t piMode() const;
    void setPiMode(uint32_t value);
    uint32_t detectUnknown() const;
    void setDetectUnknown(uint32_t value);

    // The ProcessMonitor list. A stored count above 2048 reads as 2048.
    size_t monitorCount() const;
    std::span<uint8_t, kCategoryCount> monitorValues(size_t index);
    std::span<const uint8_t, kCategoryCount> monitorValues(size_t index) const;
    std::string monitorKey(size_t index) const;
    // The first entry whose key equals permissionKey(path).
    std::optional<size_t> findMonitor(std::string_view path) const;
    // Appends an entry with the key permissionKey(path); nothing when the list is full.
    std::optional<size_t> appendMonitor(std::string_view path, const PermissionValues& values);
    // Moves the later entries down by one; the freed last slot is zeroed.
    void removeMonitor(size_t index);
    void clearMonitor();

    // The Perm2Exec list, alike.
    size_t execCount() const;
    uint8_t execFlag(size_t index) const;
    void setExecFlag(size_t index, uint8_t flag);
    std::string execPath(size_t index) const;
    std::optional<size_t> findExec(std::string_view path) const;
    std::optional<size_t> appendExec(std::string_view path, uint8_t flag);
    void removeExec(size_t index);
    void clearExec();

private:
    PermissionBlock(uint8_t* bytes, int fd) : m_bytes(bytes), m_fd(fd) {}
    std::span<uint8_t> writable() { return {m_bytes, kPermissionBlockSize}; }
    std::span<uint8_t> monitorEntry(size_t index);
    std::span<const uint8_t> monitorEntry(size_t index) const;
    std::span<uint8_t> execEntry(size_t index);
    std::span<const uint8_t> execEntry(size_t index) const;

    uint8_t* m_bytes;
    int m_fd; // -1: ordinary memory owned by this object
};

} // namespace hv

namespace hv {

// Writes a value at a category, and at its partner for the two window-message categories. False,
// nothing written, for a category above 19.
bool setCategoryValue(std::span<uint8_t, kCategoryCount> values, uint32_t category, uint8_t value);

// The path a Perm2Exec entry is built from: a file name without an extension (no "." after the last
// backslash) gets ".exe".
std::string execEntryPath(std::string_view path);

// Sets the flag of the entry for the path, or appends one built with execEntryPath. Nothing is
// appended for a path without a backslash (no full path) or to a full list.
std::optional<size_t> setExecEntry(PermissionBlock& block, std::string_view path, uint8_t flag);

} // namespace hv
