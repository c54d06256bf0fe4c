#pragma once

// Letter case without the locale. Windows paths, application keys, registry names, host names and the
// names in the program's own files compare with the ASCII letters A-Z and a-z taken as one and every
// other byte exactly, whatever the user's locale says: the bytes of a UTF-8 character are never folded,
// so two names that are one here are one under every locale, and one in the registry.
//
// The fold lowers letters. The registry lists subkeys in the order of their folded names compared byte
// by byte, so '_' (0x5F) sorts before every letter; anything that orders names the way the registry
// does must fold with toLowerAscii, never with toUpperAscii.

#include <string>
#include <string_view>

namespace hv {

char toUpperAscii(char c);
char toLowerAscii(char c);
std::string toUpperAscii(std::string_view text);
std::string toLowerAscii(std::string_view text);

bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool startsWithIgnoreCase(std::string_view text, std::string_view head);
bool endsWithIgnoreCase(std::string_view text, std::string_view tail);
// Whether `part` occurs anywhere in `text`; the empty part occurs in every text.
bool containsIgnoreCase(std::string_view text, std::string_view part);

} // namespace hv
