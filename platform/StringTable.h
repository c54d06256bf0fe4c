#pragma once

// The program's user-visible texts, keyed by numeric id. The table is compiled into the library from
// resources/strings.txt, so there is no file to find at run time.
//
// Table text format: one entry a line, the decimal id (0 to 65535), one tab, then the text with the
// escapes \r \n \t \\ and \" (no other character may follow a backslash, and the text holds no raw
// control characters); lines that start with '#' and empty lines are ignored; ids are unique and in
// ascending order. A line may end in "\r\n".

#include "platform/TextFormat.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

inline constexpr uint32_t kMaxStringId = 0xFFFF;

struct StringTableEntry {
    uint32_t id = 0;
    std::string text;
};

struct StringTableError {
    std::size_t line = 0; // from 1
    std::string message;
};

struct StringTableParse {
    std::vector<StringTableEntry> entries; // every valid entry line, in file order
    std::vector<StringTableError> errors;  // bad lines, duplicate ids, ids out of order
};

StringTableParse parseStringTable(std::string_view text);

// The table's source text as compiled in.
std::string_view embeddedStringTableText();

// The text of an id; empty for an id the table does not have.
std::string loadString(uint32_t id);
bool hasString(uint32_t id);

// formatText applied to the text of an id; empty for an unknown id.
std::string formatString(uint32_t id, std::span<const FormatArg> args, std::size_t maxLength = kNoTextLimit);
inline std::string formatString(uint32_t id, std::initializer_list<FormatArg> args = {},
                                std::size_t maxLength = kNoTextLimit) {
    return formatString(id, std::span<const FormatArg>(args.begin(), args.size()), maxLength);
}

} // namespace hv
