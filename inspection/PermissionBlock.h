#pragma once

// The controller's side of the permission block (its layout is in driver/PermissionBlockLayout.h): the
// block the driver sees is a sealed memory descriptor mapped read/write by this program; the
// quarantine keeps a private block of the same layout in ordinary memory. Entries are changed in place
// so that the driver sees each single write at once.

#include "driver/ExecEntryPath.h"
#include "driver/PermissionBlockLayout.h"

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

// The two window-message categories, which always hold the same value.
inline constexpr uint32_t kCategorySendMessage = 13;
inline constexpr uint32_t kCategoryPostMessage = 14;

class SealedMemory;

using PermissionValues = std::array<uint8_t, kCategoryCount>;

// The form a path takes as a key of either list: ASCII letters lowered, cut to kMaxKeyLength bytes.
// Lookups use the same form, so a key that had to be cut is still found by its full path.
std::string permissionKey(std::string_view path);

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
    int descriptor() const;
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
    // The entry for the path under the form it was stored in (execEntryForms): "c:\x\tool" finds
    // the entry "c:\x\tool.exe" that the extension rule made of it.
    std::optional<size_t> findExec(std::string_view path) const;
    std::optional<size_t> appendExec(std::string_view path, uint8_t flag);
    void removeExec(size_t index);
    void clearExec();

private:
    explicit PermissionBlock(std::unique_ptr<SealedMemory> shared);
    PermissionBlock();
    std::span<uint8_t> writable() { return {m_bytes, kPermissionBlockSize}; }
    std::span<uint8_t> monitorEntry(size_t index);
    std::span<const uint8_t> monitorEntry(size_t index) const;
    std::span<uint8_t> execEntry(size_t index);
    std::span<const uint8_t> execEntry(size_t index) const;
    std::optional<size_t> findExecKey(const std::string& key) const;

    std::unique_ptr<SealedMemory> m_shared; // null for a block in ordinary memory
    std::unique_ptr<uint8_t[]> m_private;   // the ordinary memory of a private block
    uint8_t* m_bytes;
};

} // namespace hv

namespace hv {

// Writes a value at a category, and at its partner for the two window-message categories. False,
// nothing written, for a category above 19.
bool setCategoryValue(std::span<uint8_t, kCategoryCount> values, uint32_t category, uint8_t value);

// Sets the flag of the entry for the path, or appends one built with execEntryPath. Nothing is
// appended for a path without a backslash (no full path) or to a full list.
std::optional<size_t> setExecEntry(PermissionBlock& block, std::string_view path, uint8_t flag);

} // namespace hv
