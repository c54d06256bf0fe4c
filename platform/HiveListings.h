#pragma once

// What the SQLite store keeps between calls so that enumerating a key costs one pass over its rows:
// the id each key path led to, and the whole list of a key's values or subkeys, read once when an
// enumeration first asks past its first entry.
//
// Paths here are in their normal form: names joined by single backslashes, with ASCII letters folded
// to lower case as the files' NOCASE collation compares them. The store drops what a write makes
// wrong: a key's value list when one of its values changes, a key's subkey list when a key is created
// below it, and everything when keys are removed, a transaction is undone or another connection has
// written the file.

#include "platform/Registry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hv {

// A key's values in their order, packed into one buffer: a list of thousands of values is read and
// dropped without an allocation for each.
class ValueList {
public:
    void add(std::string_view name, RegType type, std::span<const uint8_t> data);
    size_t size() const { return m_entries.size(); }
    void get(size_t index, std::string& name, RegValue* value) const;
    size_t bytes() const { return m_bytes.size() + m_entries.size() * sizeof(Entry); }
    size_t capacity() const { return m_bytes.capacity() + m_entries.capacity() * sizeof(Entry); }
    // Empties the list and keeps its memory for the next one.
    void clear();

private:
    struct Entry {
        size_t name; // offset in m_bytes; the data follows the name
        uint32_t nameSize;
        uint32_t dataSize;
        RegType type;
    };
    std::vector<Entry> m_entries;
    std::vector<uint8_t> m_bytes;
};

class HiveListings {
public:
    using Values = ValueList;
    using Names = std::vector<std::string>;

    // The normal form of a key path; null when a name holds a zero byte.
    static std::optional<std::string> normalPath(std::string_view path);
    // The normal form of a path without its last name ("" for a name below the root); null for the root.
    static std::optional<std::string_view> parentPath(std::string_view normal);

    std::optional<int64_t> keyId(const std::string& path) const;
    void rememberKeyId(const std::string& path, int64_t id);

    // The list kept for the key, or null.
    const Values* values(const std::string& path);
    const Names* subKeys(const std::string& path);
    const Values& keepValues(const std::string& path, Values values);
    const Names& keepSubKeys(const std::string& path, Names names);

    // An empty list to fill, with the memory of a list dropped before: reading a long list again
    // after a change then neither grows a buffer step by step nor faults in fresh pages.
    Values emptyValues();

    void valuesChanged(const std::string& path);
    void subKeysChanged(const std::string& path) { m_subKeys.erase(path); }
    void clear();

private:
    template <typename List> struct Kept {
        List list;
        size_t bytes = 0;
        uint64_t lastUse = 0;
    };
    template <typename List> using Lists = std::unordered_map<std::string, Kept<List>>;

    template <typename List> const List* find(Lists<List>& lists, const std::string& path);
    template <typename List>
    const List& keep(Lists<List>& lists, const std::string& path, List list, size_t bytes);
    // Keeps the memory of a dropped value list as the spare. Subkey lists hold short names that
    // need no such care.
    void recycle(Values& list);
    void recycle(Names&) {}

    std::unordered_map<std::string, int64_t> m_keyIds;
    Lists<Values> m_values;
    Lists<Names> m_subKeys;
    Values m_spare;
    uint64_t m_uses = 0;
};

} // namespace hv
