/*
 * Converts numbers, strings and string lists to and from the bytes a value holds. The readers
 * fetch a value through one helper and pass it to the matching decoder, so a missing value, a
 * store failure and badly formed data all come back as null. The writers encode first and return
 * the store's status unchanged; they create no key, so the key must exist before they are called.
 */
#include "platform/RegistryValues.h"

#include "platform/ByteOrder.h"

#include <algorithm>

namespace hv {

std::optional<uint32_t> decodeDword(const RegValue& value) {
    // The size is checked first because readU32 takes four bytes from offset 0.
    if (value.type != RegType::Dword || value.data.size() != 4)
        return std::nullopt;
    return readU32(value.data, 0);
}

std::optional<std::vector<std::string>> decodeMultiSz(const RegValue& value) {
    if (value.type != RegType::MultiSz)
        return std::nullopt;
    const auto& d = value.data;
    // This must come before the length check below, which refuses a single byte.
    if (d.size() == 1 && d[0] == 0)
        return std::vector<std::string>{};
    // The size test comes first so that the index d.size() - 2 cannot wrap around. The bytes 61 00
    // are refused: one string ended, but the list did not.
    if (d.size() < 2 || d[d.size() - 1] != 0 || d[d.size() - 2] != 0)
        return std::nullopt;
    std::vector<std::string> list;
    size_t pos = 0;
    // The list ends at the first empty string, as a reader of the double-terminated form stops there.
    while (pos < d.size() && d[pos] != 0) {
        // The zeros checked above guarantee that a terminator is found, so pos stays inside the
        // data. For 61 00 62 63 00 00, "a" moves pos to 2, "bc" moves it to 5, and the zero there
        // ends the list.
        auto end = std::find(d.begin() + pos, d.end(), uint8_t(0));
        list.emplace_back(d.begin() + pos, end);
        pos = size_t(end - d.begin()) + 1;
    }
    return list;
}

std::optional<std::string> decodeString(const RegValue& value) {
    if (value.type != RegType::Sz && value.type != RegType::ExpandSz)
        return std::nullopt;
    auto end = std::find(value.data.begin(), value.data.end(), uint8_t(0));
    return std::string(value.data.begin(), end);
}

std::vector<uint8_t> encodeDword(uint32_t v) {
    std::vector<uint8_t> out;
    appendU32(out, v);
    return out;
}

std::vector<uint8_t> encodeMultiSz(const std::vector<std::string>& list) {
    std::vector<uint8_t> out;
    for (const std::string& s : list) {
        if (s.empty() || s.find('\0') != std::string::npos)
            continue;
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    // This is also reached when every string was left out; together with the push below it gives
    // the two zero bytes that the decoder's length check accepts.
    if (out.empty())
        out.push_back(0);
    out.push_back(0);
    return out;
}

// Zero bytes inside the text are stored as they are, but decodeString stops at the first: "a",
// zero, "b" is stored as 61 00 62 00 and reads back as "a".
std::vector<uint8_t> encodeString(std::string_view text) {
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

namespace {
std::optional<RegValue> query(Registry& reg, RegRoot root, std::string_view path, std::string_view name) {
    RegValue v;
    if (reg.queryValue(root, path, name, v) != RegStatus::Ok)
        return std::nullopt;
    return v;
}
} // namespace

std::optional<uint32_t> readDword(Registry& reg, RegRoot root, std::string_view path, std::string_view name) {
    auto v = query(reg, root, path, name);
    return v ? decodeDword(*v) : std::nullopt;
}

std::optional<std::vector<std::string>> readMultiSz(Registry& reg, RegRoot root, std::string_view path,
                                                    std::string_view name) {
    auto v = query(reg, root, path, name);
    return v ? decodeMultiSz(*v) : std::nullopt;
}

std::optional<std::string> readString(Registry& reg, RegRoot root, std::string_view path,
                                      std::string_view name) {
    auto v = query(reg, root, path, name);
    return v ? decodeString(*v) : std::nullopt;
}

RegStatus writeDword(Registry& reg, RegRoot root, std::string_view path, std::string_view name, uint32_t v) {
    auto bytes = encodeDword(v);
    return reg.setValue(root, path, name, RegType::Dword, bytes);
}

RegStatus writeMultiSz(Registry& reg, RegRoot root, std::string_view path, std::string_view name,
                       const std::vector<std::string>& list) {
    auto bytes = encodeMultiSz(list);
    return reg.setValue(root, path, name, RegType::MultiSz, bytes);
}

// The type is passed on unchecked. Only Sz and ExpandSz can be read back with readString; under
// another type the value reads as missing.
RegStatus writeString(Registry& reg, RegRoot root, std::string_view path, std::string_view name,
                      std::string_view text, RegType type) {
    auto bytes = encodeString(text);
    return reg.setValue(root, path, name, type, bytes);
}

} // namespace hv
