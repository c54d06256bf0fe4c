#pragma once

// Settings as REGEDIT4 text, the form users and support staff exchange registry keys in:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\SOFTWARE\Example]
//   @="the default value"
//   "Name"="C:\\Path with \"quotes\""
//   "Count"=dword:0000002a
//   "Blob"=hex:01,02,ff
//   "List"=hex(7):61,00,62,00,00
//
// Export writes a key and every key below it, subkeys in the store's order, values in creation order.
// Strings are written as quoted text only when that gives back the same bytes (one terminating zero,
// no other zero and no line break); every other value is written as hex, with its type number in
// hex(N) unless it is REG_BINARY, so that an export read back by import yields the same types and
// bytes. Long hex data is wrapped onto continuation lines ending in "\".
//
// Import also accepts CRLF line ends, blank lines, lines starting with ';' as comments, "[-KEY]" to
// remove a key with everything below it and "name"=- to remove a value; removing something that is
// not there is not an error. It is all or nothing: the text is parsed completely first and then
// applied in one transaction.

#include "platform/Registry.h"

#include <string>
#include <string_view>

namespace hv {

// NotFound when the key does not exist; BadArgument when a key or value name holds a line break,
// which the text form cannot carry; Failed when the store fails.
RegStatus exportRegEdit4(Registry& reg, RegRoot root, std::string_view path, std::string& out);

struct RegImportResult {
    RegStatus status = RegStatus::Ok; // BadArgument for text that does not parse, or the store's failure
    size_t line = 0;                  // the line the error was found on, from 1; 0 when none
    std::string message;              // what was wrong, for the user
};

RegImportResult importRegEdit4(Registry& reg, std::string_view text);

} // namespace hv
