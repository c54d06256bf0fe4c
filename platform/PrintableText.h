#pragma once

// Text from outside the program (a scenario file, a peer's request, an e-mail command line the driver
// saw) shown on a terminal or written to a log line. Control bytes in it could move the cursor, clear
// the screen, retitle the window or break one line into several, so every byte below 0x20 is shown
// as \xNN (upper-case hexadecimal) instead. Every other byte, the backslashes of Windows paths and
// the bytes of UTF-8 characters among them, is kept as it is.

#include <string>
#include <string_view>

namespace hv {

std::string printableText(std::string_view text);

} // namespace hv
