/*
 * Converts between strings and fixed-size, zero-padded byte fields, singly or as a packed run of
 * path fields.
 */
#include "driver/TextField.h"

#include "driver/DeviceProtocol.h"

#include <algorithm>

namespace hv {

std::string readTextField(std::span<const uint8_t> field) {
    auto end = std::find(field.begin(), field.end(), uint8_t(0));
    return std::string(field.begin(), end);
}

void writeTextField(std::span<uint8_t> field, std::string_view text) {
    if (field.empty())
        return;
    // The empty field was ruled out above, so the subtraction cannot wrap. "abcdef" in a 4-byte
    // field is stored as "abc" and a zero.
    size_t length = std::min(text.size(), field.size() - 1);
    std::copy_n(text.begin(), length, field.begin());
    std::fill(field.begin() + length, field.end(), uint8_t(0));
}

std::vector<uint8_t> packPathFields(const std::vector<std::string>& paths) {
    // Sized up front, so path i always starts at i * kPathFieldSize.
    std::vector<uint8_t> bytes(paths.size() * kPathFieldSize);
    for (size_t i = 0; i < paths.size(); ++i)
        writeTextField(std::span(bytes).subspan(i * kPathFieldSize, kPathFieldSize), paths[i]);
    return bytes;
}

} // namespace hv
