/*
 * Keeps a registry in memory behind the Registry interface. Each operation splits and folds its
 * path, looks the key up in the map of its root and works on the values held there. A malformed
 * path or value name gives BadArgument, a well-formed one that leads to nothing gives NotFound.
 * Only createKey adds keys, parents included, and deleteTree removes whole subtrees, so the
 * parents of a stored key are stored too. A transaction that is not kept puts back the maps copied
 * at its start.
 */
#include "platform/AsciiCase.h"
#include "platform/Registry.h"
#include "platform/TransactionNesting.h"

#include <array>
#include <map>

namespace hv {

namespace {

// The whole store lives in three ordered maps, one per root, from the folded full path of each key
// (toLowerAscii of each name; "" for the root, "a\b" below it) to the key's spelled name and values. Ordering
// by the folded path lists a key's subkeys in name order, and a transaction is a copy of the maps taken at
// its start.
class MemoryRegistry final : public Registry {
public:
    // Each root key exists from the start, so values can be set on a root and its subkeys listed
    // before any key is created.
    MemoryRegistry() {
        for (Hive& hive : m_hives)
            hive.emplace("", Key{});
    }

    RegStatus createKey(RegRoot root, std::string_view path) override;
    bool keyExists(RegRoot root, std::string_view path) override { return find(root, path) != nullptr; }
    RegStatus queryInfo(RegRoot root, std::string_view path, std::string_view name, RegType& type,
                        uint32_t& size) override;
    RegStatus queryValue(RegRoot root, std::string_view path, std::string_view name, RegValue& out) override;
    RegStatus setValue(RegRoot root, std::string_view path, std::string_view name, RegType type,
                       std::span<const uint8_t> data) override;
    RegStatus deleteValue(RegRoot root, std::string_view path, std::string_view name) override;
    RegStatus deleteTree(RegRoot root, std::string_view path) override;
    RegStatus enumValue(RegRoot root, std::string_view path, uint32_t index, std::string& name,
                        RegValue* value) override;
    RegStatus enumSubKey(RegRoot root, std::string_view path, uint32_t index, std::string& name) override;
    bool transaction(const std::function<bool()>& body) override;

private:
    struct Value {
        std::string name;
        RegValue value;
    };
    struct Key {
        std::string name;
        std::vector<Value> values; // in creation order
    };
    using Hive = std::map<std::string, Key>;

    // The root's numeric value is the array index, so it must lie in 0 to 2.
    Hive& hive(RegRoot root) { return m_hives[size_t(root)]; }
    Key* find(RegRoot root, std::string_view path);
    static std::optional<std::string> foldedPath(std::string_view path);
    static Value* findValue(Key& key, std::string_view name);

    std::array<Hive, 3> m_hives;
    // The copy to return to if the transaction is not kept; emptied when the transaction ends.
    std::array<Hive, 3> m_saved;
    TransactionNesting m_nesting;
};

// Joins the lower-cased parts with backslashes: parts "Soft" and "App" give "soft\app", no parts
// give "", the root's key.
std::optional<std::string> MemoryRegistry::foldedPath(std::string_view path) {
    auto parts = splitRegPath(path);
    if (!parts)
        return std::nullopt;
    std::string out;
    for (const std::string& part : *parts) {
        if (!out.empty())
            out += '\\';
        out += toLowerAscii(part);
    }
    return out;
}

// Gives null for a malformed path as well as for an absent key, which is why callers that must
// tell the two apart check the path first. The pointer holds until the key is erased or a rollback
// replaces the maps.
MemoryRegistry::Key* MemoryRegistry::find(RegRoot root, std::string_view path) {
    auto folded = foldedPath(path);
    if (!folded)
        return nullptr;
    auto it = hive(root).find(*folded);
    return it == hive(root).end() ? nullptr : &it->second;
}

// The result points into the key's vector, so adding or erasing a value can make it invalid.
MemoryRegistry::Value* MemoryRegistry::findValue(Key& key, std::string_view name) {
    for (Value& v : key.values) {
        if (equalsIgnoreCase(v.name, name))
            return &v;
    }
    return nullptr;
}

// Builds the path one part at a time: "A\B\C" adds "a", "a\b" and "a\b\c" where they are missing.
RegStatus MemoryRegistry::createKey(RegRoot root, std::string_view path) {
    auto parts = splitRegPath(path);
    if (!parts)
        return RegStatus::BadArgument;
    std::string folded;
    for (const std::string& part : *parts) {
        if (!folded.empty())
            folded += '\\';
        folded += toLowerAscii(part);
        // try_emplace leaves an existing key alone, so creating it again keeps its values and its
        // first spelling.
        hive(root).try_emplace(folded, Key{part, {}});
    }
    return RegStatus::Ok;
}

// Copies the whole value through queryValue to learn its type and size; on failure both outputs
// stay untouched.
RegStatus MemoryRegistry::queryInfo(RegRoot root, std::string_view path, std::string_view name, RegType& type,
                                    uint32_t& size) {
    RegValue value;
    RegStatus status = queryValue(root, path, name, value);
    if (status == RegStatus::Ok) {
        type = value.type;
        size = uint32_t(value.data.size());
    }
    return status;
}

RegStatus MemoryRegistry::queryValue(RegRoot root, std::string_view path, std::string_view name,
                                     RegValue& out) {
    if (!splitRegPath(path) || !regValueNameValid(name))
        return RegStatus::BadArgument;
    Key* key = find(root, path);
    Value* v = key ? findValue(*key, name) : nullptr;
    if (!v)
        return RegStatus::NotFound;
    out = v->value;
    return RegStatus::Ok;
}

// The key must exist already, as none is created here. Replacing a value keeps its place and the
// spelling of its name; a new one goes to the end of the list.
RegStatus MemoryRegistry::setValue(RegRoot root, std::string_view path, std::string_view name, RegType type,
                                   std::span<const uint8_t> data) {
    if (!splitRegPath(path) || !regValueNameValid(name))
        return RegStatus::BadArgument;
    Key* key = find(root, path);
    if (!key)
        return RegStatus::NotFound;
    RegValue value{type, std::vector<uint8_t>(data.begin(), data.end())};
    if (Value* v = findValue(*key, name))
        v->value = std::move(value);
    else
        key->values.push_back(Value{std::string(name), std::move(value)});
    return RegStatus::Ok;
}

RegStatus MemoryRegistry::deleteValue(RegRoot root, std::string_view path, std::string_view name) {
    if (!splitRegPath(path) || !regValueNameValid(name))
        return RegStatus::BadArgument;
    Key* key = find(root, path);
    if (!key)
        return RegStatus::NotFound;
    auto it = std::find_if(key->values.begin(), key->values.end(),
                           [&](const Value& v) { return equalsIgnoreCase(v.name, name); });
    if (it == key->values.end())
        return RegStatus::NotFound;
    key->values.erase(it);
    return RegStatus::Ok;
}

// Removing "a\b" erases that key, then the range holding "a\b\c" and "a\b\c\d". A sibling such as
// "a\bc" stays, since "c" sorts after "]".
RegStatus MemoryRegistry::deleteTree(RegRoot root, std::string_view path) {
    auto folded = foldedPath(path);
    if (!folded)
        return RegStatus::BadArgument;
    if (folded->empty())
        return RegStatus::BadArgument; // a root cannot be removed
    Hive& h = hive(root);
    if (h.erase(*folded) == 0)
        return RegStatus::NotFound;
    // Every key below sorts between "<path>\" and "<path>]", ']' being the byte after '\'.
    h.erase(h.lower_bound(*folded + '\\'), h.lower_bound(*folded + ']'));
    return RegStatus::Ok;
}

// The index is a position in creation order. Deleting a value moves later ones down by one, so a
// loop that deletes as it goes must ask for the same index again. With a null `value` only the
// name is returned.
RegStatus MemoryRegistry::enumValue(RegRoot root, std::string_view path, uint32_t index, std::string& name,
                                    RegValue* value) {
    if (!splitRegPath(path))
        return RegStatus::BadArgument;
    Key* key = find(root, path);
    if (!key || index >= key->values.size())
        return RegStatus::NotFound;
    name = key->values[index].name;
    if (value)
        *value = key->values[index].value;
    return RegStatus::Ok;
}

// Counts direct subkeys from the start at each call. With "a\b", "a\b\c" and "a\d" stored, index 1
// under "a" passes "a\b", skips "a\b\c" for its further backslash and returns "a\d".
RegStatus MemoryRegistry::enumSubKey(RegRoot root, std::string_view path, uint32_t index, std::string& name) {
    auto folded = foldedPath(path);
    if (!folded)
        return RegStatus::BadArgument;
    Hive& h = hive(root);
    if (!h.count(*folded))
        return RegStatus::NotFound;
    const std::string prefix = folded->empty() ? "" : *folded + '\\';
    // Keys sharing the prefix stand together in the map, so the walk can stop at the first one
    // without it. For a root the prefix is empty and the walk covers the whole map.
    for (auto it = h.lower_bound(prefix); it != h.end() && it->first.starts_with(prefix); ++it) {
        if (it->first.empty() || it->first.find('\\', prefix.size()) != std::string::npos)
            continue; // the root itself, or a key further down
        if (index-- == 0) {
            name = it->second.name;
            return RegStatus::Ok;
        }
    }
    return RegStatus::NotFound;
}

// Hands the nesting helper two steps: one copies all three maps, the other restores that copy when
// `keep` is false. Restoring destroys the current map nodes, so key pointers obtained during the
// body must not be used afterwards.
bool MemoryRegistry::transaction(const std::function<bool()>& body) {
    return m_nesting.run(
        body, [this] { m_saved = m_hives; },
        [this](bool keep) {
            if (!keep)
                m_hives = std::move(m_saved);
            // Frees the copy when the changes are kept, and clears the moved-from maps after a
            // rollback.
            m_saved = {};
            return keep;
        });
}

} // namespace

std::unique_ptr<Registry> makeMemoryRegistry() {
    return std::make_unique<MemoryRegistry>();
}

} // namespace hv
