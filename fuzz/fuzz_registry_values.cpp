// Registry values come from a store that other programs and users can edit: decoding any type and
// bytes must be safe, and what decodes as a list must encode back to the same list.

#include "platform/RegistryValues.h"

#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void decodeAny(const hv::RegValue& value) {
    if (auto dword = hv::decodeDword(value))
        check(hv::encodeDword(*dword) == value.data);
    if (auto text = hv::decodeString(value))
        check(text->size() <= value.data.size() && text->find('\0') == std::string::npos);
    if (auto list = hv::decodeMultiSz(value)) {
        for (const std::string& item : *list)
            check(!item.empty() && item.find('\0') == std::string::npos);
        const hv::RegValue again{hv::RegType::MultiSz, hv::encodeMultiSz(*list)};
        check(hv::decodeMultiSz(again) == list);
    }
}

// A list made from the bytes, split at each 0x01, survives encoding without its empty items.
void listRoundTrip(const uint8_t* data, size_t size) {
    std::vector<std::string> items(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 1)
            items.emplace_back();
        else
            items.back() += char(data[i]);
    }
    std::vector<std::string> kept;
    for (const std::string& item : items) {
        if (!item.empty() && item.find('\0') == std::string::npos)
            kept.push_back(item);
    }
    const hv::RegValue encoded{hv::RegType::MultiSz, hv::encodeMultiSz(items)};
    check(hv::decodeMultiSz(encoded) == kept);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the type; the common ones are picked most often.
    const uint8_t pick = data[0];
    const hv::RegType type = pick < 0xf0 ? hv::RegType(pick % 8) : hv::RegType(0xfffffff0u + (pick & 0x0f));
    decodeAny(hv::RegValue{type, std::vector<uint8_t>(data + 1, data + size)});
    listRoundTrip(data + 1, size - 1);
    return 0;
}
