#pragma once

// Names and texts from files made elsewhere (cabinets, skin descriptions) come as UTF-8 or as the
// single-byte Western code page; the program keeps all text as UTF-8.

#include <string>
#include <string_view>

namespace hv {

// Whether `text` is well-formed UTF-8 (no overlong two-byte forms, no bytes past U+10FFFF's lead).
bool validUtf8(std::string_view text);
// `text` read as ISO-8859-1, in UTF-8.
std::string latin1ToUtf8(std::string_view text);

} // namespace hv
