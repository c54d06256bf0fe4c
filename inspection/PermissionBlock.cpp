/*
 * Keeps two settings and two lists of fixed-size entries in one flat run of bytes, at the offsets
 * of the layout header. The same code serves shared and private memory, since both are reached
 * through m_bytes. Each list is packed: the entries in use are 0 to count - 1, a search walks them
 * in order, an append writes at count, and a removal closes the gap. An index from a find or an
 * append therefore holds only until an entry at or before it is removed. The free functions at the
 * end add the rules for paired categories and for program paths.
 */
#include "inspection/PermissionBlock.h"

#include "driver/TextField.h"
#include "platform/AsciiCase.h"
#include "platform/ByteOrder.h"
#include "platform/SealedMemory.h"

#include <algorithm>
#include <cstring>

namespace hv {
namespace {

// Every key in the block is written through permissionKey, so a key compares by its bytes: the
// field must hold exactly the key followed by its terminating zero.
bool keyMatches(std::span<const uint8_t> field, const std::string& key) {
    // The key must be shorter than the field, because the byte after it is read too; the cut in
    // permissionKey bounds it. That byte stops a prefix from matching: "c:\x\tool" agrees with a
    // stored "c:\x\tool.exe" in its 9 bytes, but field[9] is '.', not zero.
    return std::memcmp(field.data(), key.data(), key.size()) == 0 && field[key.size()] == 0;
}

} // namespace

std::string permissionKey(std::string_view path) {
    // The cut counts bytes, not characters. Paths that differ only in ASCII case or beyond
    // kMaxKeyLength get the same key, and so find the same entry.
    return toLowerAscii(path.substr(0, std::min(path.size(), kMaxKeyLength)));
}

// Needs a non-null argument. m_shared is declared before m_bytes and so is set first; m_bytes must
// read from the member, as the parameter has been moved from by then.
PermissionBlock::PermissionBlock(std::unique_ptr<SealedMemory> shared)
    : m_shared(std::move(shared)), m_bytes(m_shared->bytes().data()) {}

// make_unique zeroes the array, so both counts start at 0 and both lists are empty.
PermissionBlock::PermissionBlock()
    : m_private(std::make_unique<uint8_t[]>(kPermissionBlockSize)), m_bytes(m_private.get()) {}

std::unique_ptr<PermissionBlock> PermissionBlock::createShared() {
    std::unique_ptr<SealedMemory> shared = SealedMemory::create("halvane-permissions", kPermissionBlockSize);
    if (!shared)
        return nullptr;
    // std::make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<PermissionBlock>(new PermissionBlock(std::move(shared)));
}

std::unique_ptr<PermissionBlock> PermissionBlock::createPrivate() {
    return std::unique_ptr<PermissionBlock>(new PermissionBlock());
}

// Defined here, where SealedMemory is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
PermissionBlock::~PermissionBlock() = default;

int PermissionBlock::descriptor() const {
    return m_shared ? m_shared->descriptor() : -1;
}

uint32_t PermissionBlock::piMode() const {
    return readU32(bytes(), kPiModeOffset);
}

void PermissionBlock::setPiMode(uint32_t value) {
    writeU32(writable(), kPiModeOffset, value);
}

uint32_t PermissionBlock::detectUnknown() const {
    return readU32(bytes(), kDetectUnknownOffset);
}

void PermissionBlock::setDetectUnknown(uint32_t value) {
    writeU32(writable(), kDetectUnknownOffset, value);
}

std::span<uint8_t> PermissionBlock::monitorEntry(size_t index) {
    // The index is not checked: it must be below kMaxPermissionEntries, or the subspan leaves the
    // block. Callers in this class stay below the count.
    return writable().subspan(kMonitorEntriesOffset + index * kMonitorEntrySize, kMonitorEntrySize);
}

std::span<const uint8_t> PermissionBlock::monitorEntry(size_t index) const {
    return bytes().subspan(kMonitorEntriesOffset + index * kMonitorEntrySize, kMonitorEntrySize);
}

size_t PermissionBlock::monitorCount() const {
    // The limit keeps each search inside the block whatever number is stored: 5000 reads as 2048,
    // which also makes an append report a full list.
    return std::min<size_t>(readU32(bytes(), kMonitorCountOffset), kMaxPermissionEntries);
}

std::span<uint8_t, kCategoryCount> PermissionBlock::monitorValues(size_t index) {
    // The values are the first bytes of the entry. The span is a live view: a write through it
    // changes the block at once, and after a removal it may show another program's entry.
    return monitorEntry(index).first<kCategoryCount>();
}

std::span<const uint8_t, kCategoryCount> PermissionBlock::monitorValues(size_t index) const {
    return monitorEntry(index).first<kCategoryCount>();
}

std::string PermissionBlock::monitorKey(size_t index) const {
    return readTextField(monitorEntry(index).subspan(kMonitorKeyOffset, kKeyFieldSize));
}

std::optional<size_t> PermissionBlock::findMonitor(std::string_view path) const {
    const std::string key = permissionKey(path);
    const size_t count = monitorCount();
    for (size_t i = 0; i < count; ++i) {
        if (keyMatches(monitorEntry(i).subspan(kMonitorKeyOffset, kKeyFieldSize), key))
            return i;
    }
    return std::nullopt;
}

// Does not look for an entry with the same key. Callers search first, since findMonitor would only
// ever return the earlier of two.
std::optional<size_t> PermissionBlock::appendMonitor(std::string_view path, const PermissionValues& values) {
    const size_t index = monitorCount();
    if (index >= kMaxPermissionEntries)
        return std::nullopt;
    std::span<uint8_t> entry = monitorEntry(index);
    std::copy(values.begin(), values.end(), entry.begin());
    writeTextField(entry.subspan(kMonitorKeyOffset, kKeyFieldSize), permissionKey(path));
    // The entry is complete before the count makes it visible to the driver.
    writeU32(writable(), kMonitorCountOffset, uint32_t(index + 1));
    return index;
}

void PermissionBlock::removeMonitor(size_t index) {
    const size_t count = monitorCount();
    if (index >= count)
        return;
    std::span<uint8_t> all = writable();
    const size_t at = kMonitorEntriesOffset + index * kMonitorEntrySize;
    const size_t end = kMonitorEntriesOffset + count * kMonitorEntrySize;
    // With 5 entries and index 1, entries 2, 3 and 4 move to 1, 2 and 3, slot 4 is zeroed and the
    // count becomes 4. Copying forwards is right for the overlap, because the target lies before
    // the source. For the last entry the copied range is empty and only the zeroing remains.
    std::copy(all.begin() + at + kMonitorEntrySize, all.begin() + end, all.begin() + at);
    std::fill_n(all.begin() + end - kMonitorEntrySize, kMonitorEntrySize, 0);
    writeU32(all, kMonitorCountOffset, uint32_t(count - 1));
}

void PermissionBlock::clearMonitor() {
    // Only the count changes; the old bytes stay in place but no search reaches them.
    writeU32(writable(), kMonitorCountOffset, 0);
}

std::span<uint8_t> PermissionBlock::execEntry(size_t index) {
    return writable().subspan(kExecEntriesOffset + index * kExecEntrySize, kExecEntrySize);
}

std::span<const uint8_t> PermissionBlock::execEntry(size_t index) const {
    return bytes().subspan(kExecEntriesOffset + index * kExecEntrySize, kExecEntrySize);
}

size_t PermissionBlock::execCount() const {
    return std::min<size_t>(readU32(bytes(), kExecCountOffset), kMaxPermissionEntries);
}

uint8_t PermissionBlock::execFlag(size_t index) const {
    return execEntry(index)[kExecFlagOffset];
}

void PermissionBlock::setExecFlag(size_t index, uint8_t flag) {
    execEntry(index)[kExecFlagOffset] = flag;
}

std::string PermissionBlock::execPath(size_t index) const {
    return readTextField(execEntry(index).subspan(kExecKeyOffset, kKeyFieldSize));
}

// Expects a key that permissionKey has already shaped, and does not shape it again.
std::optional<size_t> PermissionBlock::findExecKey(const std::string& key) const {
    const size_t count = execCount();
    for (size_t i = 0; i < count; ++i) {
        if (keyMatches(execEntry(i).subspan(kExecKeyOffset, kKeyFieldSize), key))
            return i;
    }
    return std::nullopt;
}

std::optional<size_t> PermissionBlock::findExec(std::string_view path) const {
    // Each form is searched through the whole list before the next is tried, so the order of forms
    // outranks the order of entries: entry 7 under the first form wins over entry 2 under the
    // second.
    for (const std::string& form : execEntryForms(path)) {
        if (std::optional<size_t> found = findExecKey(permissionKey(form)))
            return found;
    }
    return std::nullopt;
}

// Stores the path as given, apart from permissionKey. The extension rule is applied by
// setExecEntry, so a direct caller passes the finished form.
std::optional<size_t> PermissionBlock::appendExec(std::string_view path, uint8_t flag) {
    const size_t index = execCount();
    if (index >= kMaxPermissionEntries)
        return std::nullopt;
    std::span<uint8_t> entry = execEntry(index);
    entry[kExecFlagOffset] = flag;
    writeTextField(entry.subspan(kExecKeyOffset, kKeyFieldSize), permissionKey(path));
    // Written last, as in appendMonitor, so that the new entry is counted only once its flag and
    // key are in place.
    writeU32(writable(), kExecCountOffset, uint32_t(index + 1));
    return index;
}

// Later entries move down by one, so a caller that removes several by index should go from the
// highest to the lowest.
void PermissionBlock::removeExec(size_t index) {
    const size_t count = execCount();
    if (index >= count)
        return;
    std::span<uint8_t> all = writable();
    const size_t at = kExecEntriesOffset + index * kExecEntrySize;
    const size_t end = kExecEntriesOffset + count * kExecEntrySize;
    std::copy(all.begin() + at + kExecEntrySize, all.begin() + end, all.begin() + at);
    std::fill_n(all.begin() + end - kExecEntrySize, kExecEntrySize, 0);
    writeU32(all, kExecCountOffset, uint32_t(count - 1));
}

void PermissionBlock::clearExec() {
    writeU32(writable(), kExecCountOffset, 0);
}

} // namespace hv

namespace hv {

bool setCategoryValue(std::span<uint8_t, kCategoryCount> values, uint32_t category, uint8_t value) {
    if (category >= kCategoryCount)
        return false;
    values[category] = value;
    // Either partner sets both: category 14 with value 1 leaves 13 and 14 at 1.
    if (isMessageCategory(category)) {
        values[kCategorySendMessage] = value;
        values[kCategoryPostMessage] = value;
    }
    return true;
}

std::optional<size_t> setExecEntry(PermissionBlock& block, std::string_view path, uint8_t flag) {
    if (std::optional<size_t> found = block.findExec(path)) {
        block.setExecFlag(*found, flag);
        return found;
    }
    // Checked only after the search, so a path without a backslash can still change an entry that
    // exists; it just cannot create one.
    if (path.find('\\') == std::string_view::npos)
        return std::nullopt;
    return block.appendExec(execEntryPath(path), flag);
}

} // namespace hv
