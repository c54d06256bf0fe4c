// Formats random format strings with random arguments. The input is a small header that chooses the
// arguments, then the format: byte 0 the number of arguments (low 3 bits), byte 1 the output cap
// (0 for none, else that many bytes times 4), then per argument one kind byte and 8 value bytes; the
// rest is the format, and the bytes after a zero byte in it (if any) are the text of string arguments.
#include "platform/ByteOrder.h"
#include "platform/StringTable.h"
#include "platform/TextFormat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

uint64_t take64(const uint8_t*& p) {
    const uint64_t v = hv::readU64({p, 8}, 0);
    p += 8;
    return v;
}

hv::FormatArg makeArg(uint8_t kind, uint64_t v, std::string_view text) {
    switch (kind % 7) {
    case 0:
        return hv::FormatArg(static_cast<int32_t>(v));
    case 1:
        return hv::FormatArg(static_cast<int64_t>(v));
    case 2:
        return hv::FormatArg(static_cast<uint32_t>(v));
    case 3:
        return hv::FormatArg::pointer(static_cast<std::uintptr_t>(v));
    case 4: {
        double d = 0;
        std::memcpy(&d, &v, sizeof d);
        return hv::FormatArg(d);
    }
    case 5:
        return hv::FormatArg(text.substr(0, v % (text.size() + 1)));
    default:
        return hv::FormatArg(static_cast<uint64_t>(v));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t count = data[0] & 7;
    const std::size_t cap = data[1] == 0 ? hv::kNoTextLimit : data[1] * 4u;
    if (size < 2 + count * 9) {
        return 0;
    }
    const uint8_t* p = data + 2;
    std::vector<std::pair<uint8_t, uint64_t>> raw;
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t kind = *p++;
        raw.emplace_back(kind, take64(p));
    }
    std::string_view rest(reinterpret_cast<const char*>(p), size - static_cast<std::size_t>(p - data));
    std::size_t zero = rest.find('\0');
    std::string_view format = rest.substr(0, zero);
    std::string_view text = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);

    std::vector<hv::FormatArg> args;
    for (const auto& [kind, value] : raw) {
        args.push_back(makeArg(kind, value, text));
    }
    const std::string full = hv::formatText(format, args);
    const std::string capped = hv::formatText(format, args, cap);
    // A cap only ever cuts the output; it never changes what comes before the cut.
    if (capped.size() > cap || full.compare(0, capped.size(), capped) != 0 ||
        (capped.size() < cap && capped.size() != full.size())) {
        std::abort();
    }
    // Table texts formatted with whatever arguments came along must be just as safe.
    static const std::vector<hv::StringTableEntry> table =
        hv::parseStringTable(hv::embeddedStringTableText()).entries;
    if (!format.empty() && !table.empty()) {
        const hv::StringTableEntry& entry = table[static_cast<uint8_t>(format[0]) % table.size()];
        (void)hv::formatString(entry.id, args, cap);
    }
    return 0;
}
