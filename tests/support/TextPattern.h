#pragma once

// Checks on the shape of texts whose digits vary from run to run: time stamps, addresses.

#include <string_view>

namespace hv::test {

// True when `text` has the shape of `pattern`: '#' stands for a decimal digit, 'H' for an upper-case
// hexadecimal digit, every other character for itself.
bool fitsPattern(std::string_view text, std::string_view pattern);

} // namespace hv::test
