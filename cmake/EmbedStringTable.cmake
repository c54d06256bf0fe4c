# Turns the string table text file into a C++ source that holds its bytes, so the program carries its
# texts inside the library and needs no file at run time. Parsing happens in the program
# (platform/StringTable.cpp), where a malformed line can be reported by the tests.
#
# Usage: cmake -DINPUT=strings.txt -DOUTPUT=StringTableData.cpp -P EmbedStringTable.cmake
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "EmbedStringTable.cmake needs -DINPUT=... and -DOUTPUT=...")
endif()

file(READ "${INPUT}" hex HEX)
# Two hex digits per byte become "0x..,"; each line of the table ends a line of the array.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPLACE "0x0a," "0x0a,\n    " bytes "${bytes}")

set(content "// Generated from ${INPUT} by EmbedStringTable.cmake. Do not edit.
#include <string_view>

namespace hv {
namespace {
// A trailing zero keeps the array non-empty when the table file is empty.
const unsigned char kStringTableBytes[] = {
    ${bytes}0x00};
} // namespace

std::string_view embeddedStringTableText() {
    return {reinterpret_cast<const char*>(kStringTableBytes), sizeof(kStringTableBytes) - 1};
}
} // namespace hv
")

# Only rewrite when the text changes, so an unchanged table does not rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
