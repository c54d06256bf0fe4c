// "Process Monitor" lines come from an installed file that anyone with access to the program's folder
// can edit: any line must parse safely into values that are only allowed, denied or asking.

#include "inspection/Permissions.h"
#include "platform/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void parseLine(std::string_view line) {
    const auto values = hv::parseProcessMonitorLine(line);
    check(values.has_value() == line.starts_with(hv::kProcessMonitorLine));
    if (!values)
        return;
    for (uint8_t v : *values)
        check(v == hv::kPermAllowed || v == hv::kPermDenied || v == hv::kPermAsk);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    parseLine(text);
    const hv::IniFile ini = hv::IniFile::parse(text);
    for (const std::string& section : ini.sectionNames()) {
        for (const std::string& line : ini.sectionLines(section))
            parseLine(line);
    }
    return 0;
}
