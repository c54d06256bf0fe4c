#pragma once

// Settings as .reg text, the form users and support staff exchange registry keys in:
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
// Two forms are read and written. REGEDIT4 text is bytes as the store holds them: strings are UTF-8
// with a single zero byte as terminator, and so is the hex(1), hex(2) and hex(7) data of REG_SZ,
// REG_EXPAND_SZ and REG_MULTI_SZ. The form Windows exports by default begins with "Windows Registry
// Editor Version 5.00" and is written as UTF-16LE with a byte-order mark and CRLF line ends; in it the
// hex(1), hex(2) and hex(7) data are UTF-16LE strings, which import converts to the store's form and
// export converts back. Import reads either header in UTF-16LE (with its byte-order mark) or in UTF-8
// (with or without one); the header, not the encoding, decides how hex string data is read.
//
// Export writes a key and every key below it, subkeys in the store's order, values in creation order.
// Strings are written as quoted text only when that gives back the same bytes (one terminating zero,
// no other zero and no line break); every other value is written as hex, with its type number in
// hex(N) unless it is REG_BINARY, so that an export read back by import yields the same types and
// bytes. Long hex data is wrapped onto continuation lines ending in "\".
//
// Import reads the text as Windows' regedit does:
// - CRLF or LF line ends; blank lines; lines starting with ';' or '#' are comments.
// - "[-KEY]" removes a key with everything below it and "name"=- removes a value; removing something
//   that is not there is not an error.
// - A ';' comment may follow a value's data (a string, a dword, hex data, "=-"); a ';' inside a quoted
//   string is data. A '#' there makes the line bad.
// - Blanks may stand between "dword:" and its digits.
// - Hex data continues on the next line after ",\" (a ';' comment may follow the '\'); blank lines and
//   ';' comment lines between continuation lines are passed over, while a '#' line leaves the value
//   out. A trailing comma is allowed. A byte followed by '\' without a comma leaves the value out, and
//   the next line is read on its own.
// - hex(2) and hex(7) data that does not end in a zero character gets one (one zero byte in REGEDIT4
//   text, one zero UTF-16 unit in the 5.00 form), as Windows adds it. Empty data stays empty. hex(1)
//   data gets no zero added, so that an unterminated REG_SZ survives export and import.
// - A line that cannot be read is a bad line: the value or key it holds is left out, and the value
//   lines under a bad or removed key are bad lines too. A UTF-16LE line holding an unpaired surrogate
//   is bad, and so is 5.00 hex string data that is not UTF-16LE text, which the store cannot hold.
// Text without one of the two headers first is refused as a whole. Everything that is applied is
// applied in one transaction.
//
// An unterminated REG_EXPAND_SZ or REG_MULTI_SZ comes back from export and import with its terminator,
// as it would under Windows; every other value comes back byte for byte.

#include "platform/Registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace hv {

enum class RegTextForm {
    RegEdit4, // "REGEDIT4", bytes as stored, LF line ends
    Unicode,  // "Windows Registry Editor Version 5.00", UTF-16LE with a byte-order mark, CRLF line ends
};

// NotFound when the key does not exist; BadArgument when a key or value name holds a line break, which
// the text form cannot carry, or, in the Unicode form, when a name or the data of a REG_SZ,
// REG_EXPAND_SZ or REG_MULTI_SZ is not UTF-8 text; Failed when the store fails. `out` is bytes: in the
// Unicode form it holds zero bytes.
RegStatus exportRegEdit4(Registry& reg, RegRoot root, std::string_view path, std::string& out,
                         RegTextForm form = RegTextForm::RegEdit4);

enum class RegImportMode {
    Strict,       // one bad line refuses the whole text and nothing is applied
    SkipBadLines, // as Windows does: bad lines are left out and the rest is applied
};

struct RegSkippedLine {
    size_t line = 0; // from 1
    std::string reason;
};

struct RegImportResult {
    // BadArgument when the text is not .reg text (or, in Strict mode, holds a bad line); the store's
    // failure otherwise. Ok when the text was applied, with or without skipped lines.
    RegStatus status = RegStatus::Ok;
    size_t line = 0;     // the line the error was found on, from 1; 0 when none
    std::string message; // what was wrong, for the user
    // In SkipBadLines mode, the lines that were left out, in the order of the text.
    std::vector<RegSkippedLine> skipped;
};

RegImportResult importRegEdit4(Registry& reg, std::string_view text,
                               RegImportMode mode = RegImportMode::Strict);

} // namespace hv
