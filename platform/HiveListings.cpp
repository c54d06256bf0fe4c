/*
 * Keeps key ids, value lists and subkey lists by path so that later calls need not read the rows
 * again. Lists go in through keepValues and keepSubKeys and come back through values and subKeys,
 * where null means the caller has to read them. The maps compare paths byte for byte, so callers
 * pass what normalPath returned. A dropped value list may leave its buffer as the spare, which
 * emptyValues hands out for the next fill.
 */
#include "platform/HiveListings.h"

#include <algorithm>

namespace hv {

namespace {

// Bounds on what is kept, so that a store walked end to end does not end up held twice in memory.
// The least recently used lists go first; the key ids all go at once, which only costs lookups.
constexpr size_t kMaxKeyIds = 16384;
// Both list bounds hold for each map by itself, so value lists and subkey lists together can reach
// 128 lists.
constexpr size_t kMaxLists = 64;
constexpr size_t kMaxListBytes = 32u << 20;

// ASCII letters folded, every other byte kept: how the NOCASE collation of the files compares names.
char foldNocase(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

size_t sizeOf(const HiveListings::Values& values) {
    return values.bytes();
}

size_t sizeOf(const HiveListings::Names& names) {
    size_t bytes = 0;
    for (const auto& n : names)
        bytes += sizeof n + n.size();
    return bytes;
}

} // namespace

void ValueList::add(std::string_view name, RegType type, std::span<const uint8_t> data) {
    // The offset is taken before the bytes go in: "ab" with 4 data bytes added to an empty list
    // starts at 0, and the next entry at 6.
    m_entries.push_back(Entry{m_bytes.size(), uint32_t(name.size()), uint32_t(data.size()), type});
    m_bytes.insert(m_bytes.end(), name.begin(), name.end());
    m_bytes.insert(m_bytes.end(), data.begin(), data.end());
}

// The index is not checked and must be below size().
void ValueList::get(size_t index, std::string& name, RegValue* value) const {
    const Entry& entry = m_entries[index];
    const uint8_t* at = m_bytes.data() + entry.name;
    name.assign(reinterpret_cast<const char*>(at), entry.nameSize);
    if (value) {
        value->type = entry.type;
        value->data.assign(at + entry.nameSize, at + entry.nameSize + entry.dataSize);
    }
}

void ValueList::clear() {
    m_entries.clear();
    m_bytes.clear();
}

std::optional<std::string> HiveListings::normalPath(std::string_view path) {
    std::string normal;
    normal.reserve(path.size());
    bool separate = false;
    for (char c : path) {
        if (c == '\0')
            return std::nullopt;
        if (c == '\\') {
            // A separator is only noted here and written before the next name, so leading,
            // trailing and doubled ones vanish: "\A\\B\" becomes "a\b".
            separate = !normal.empty();
            continue;
        }
        if (separate)
            normal += '\\';
        separate = false;
        normal += foldNocase(c);
    }
    return normal;
}

std::optional<std::string_view> HiveListings::parentPath(std::string_view normal) {
    if (normal.empty())
        return std::nullopt;
    const size_t slash = normal.rfind('\\');
    return slash == std::string_view::npos ? std::string_view() : normal.substr(0, slash);
}

std::optional<int64_t> HiveListings::keyId(const std::string& path) const {
    const auto it = m_keyIds.find(path);
    return it == m_keyIds.end() ? std::nullopt : std::optional(it->second);
}

void HiveListings::rememberKeyId(const std::string& path, int64_t id) {
    if (m_keyIds.size() >= kMaxKeyIds)
        m_keyIds.clear();
    m_keyIds[path] = id;
}

const HiveListings::Values* HiveListings::values(const std::string& path) {
    return find(m_values, path);
}

const HiveListings::Names* HiveListings::subKeys(const std::string& path) {
    return find(m_subKeys, path);
}

const HiveListings::Values& HiveListings::keepValues(const std::string& path, Values values) {
    // Measured before the call, since an argument beside the std::move could be evaluated after
    // the list was emptied.
    const size_t bytes = sizeOf(values);
    return keep(m_values, path, std::move(values), bytes);
}

const HiveListings::Names& HiveListings::keepSubKeys(const std::string& path, Names names) {
    const size_t bytes = sizeOf(names);
    return keep(m_subKeys, path, std::move(names), bytes);
}

HiveListings::Values HiveListings::emptyValues() {
    Values values = std::move(m_spare);
    values.clear();
    m_spare = Values();
    return values;
}

void HiveListings::recycle(Values& list) {
    // Only a larger buffer replaces the spare, and one above the byte bound is freed instead of
    // held.
    if (list.capacity() > m_spare.capacity() && list.capacity() <= kMaxListBytes)
        m_spare = std::move(list);
}

void HiveListings::valuesChanged(const std::string& path) {
    const auto it = m_values.find(path);
    if (it == m_values.end())
        return;
    recycle(it->second.list);
    m_values.erase(it);
}

void HiveListings::clear() {
    m_keyIds.clear();
    for (auto& [_, kept] : m_values)
        recycle(kept.list);
    m_values.clear();
    m_subKeys.clear();
}

template <typename List> const List* HiveListings::find(Lists<List>& lists, const std::string& path) {
    const auto it = lists.find(path);
    if (it == lists.end())
        return nullptr;
    // Each hit makes the list the newest, which protects it from eviction in keep.
    it->second.lastUse = ++m_uses;
    return &it->second.list;
}

template <typename List>
const List& HiveListings::keep(Lists<List>& lists, const std::string& path, List list, size_t bytes) {
    // The old list for this path goes first, so that its bytes are not counted against its
    // replacement.
    if (const auto old = lists.find(path); old != lists.end()) {
        recycle(old->second.list);
        lists.erase(old);
    }
    size_t total = bytes;
    for (const auto& [_, kept] : lists)
        total += kept.bytes;
    // Room is made before the insertion, so the new list is never evicted itself; one above the
    // byte bound empties the map and is still kept. With 20 and 10 MiB held, adding 8 makes 38,
    // and dropping the older 20 leaves 18.
    while (!lists.empty() && (lists.size() >= kMaxLists || total > kMaxListBytes)) {
        auto oldest = std::min_element(lists.begin(), lists.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        total -= oldest->second.bytes;
        recycle(oldest->second.list);
        lists.erase(oldest);
    }
    auto& kept = lists[path];
    kept = Kept<List>{std::move(list), bytes, ++m_uses};
    return kept.list;
}

} // namespace hv
