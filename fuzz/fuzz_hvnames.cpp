// The service-name file beside the executable is plain text anyone with access to the program's folder
// can edit: any bytes must load safely, and every name taken must fit its line limit.

#include "logging/ServiceNames.h"
#include "platform/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    hv::ServiceNames names;
    names.load(hv::IniFile::parse(text));
    size_t found = 0;
    for (uint32_t port = 0; port <= 0xFFFF && found < names.size(); ++port) {
        const auto name = names.name(static_cast<uint16_t>(port));
        if (!name)
            continue;
        ++found;
        // "=" plus the name (an empty port text reads as port 0) is the shortest line that gives it.
        check(!name->empty() && name->size() + 1 <= hv::kServiceLineLimit);
        check(name->find('\n') == std::string::npos);
    }
    check(found == names.size());
    return 0;
}
