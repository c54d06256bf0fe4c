#pragma once

// Zero-terminated text in fixed-size byte fields, the form every path and name takes when it
// crosses the device channel.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// The text of a field: its bytes up to the first zero, or the whole field when there is none.
std::string readTextField(std::span<const uint8_t> field);

// Writes `text` into `field`, zero-padded; text longer than the field allows is cut so that one
// terminating zero always remains.
void writeTextField(std::span<uint8_t> field, std::string_view text);

// Appends one 260-byte path field per path.
std::vector<uint8_t> packPathFields(const std::vector<std::string>& paths);

} // namespace hv
