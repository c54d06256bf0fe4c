// REGEDIT4 text comes from users' files. Importing any text must be safe, and whatever it stores must
// export to text that imports to the same store.

#include "platform/RegEdit4.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

std::string exportAll(hv::Registry& reg) {
    std::string all;
    for (hv::RegRoot root : {hv::RegRoot::CurrentUser, hv::RegRoot::LocalMachine, hv::RegRoot::ClassesRoot}) {
        std::string text;
        check(hv::exportRegEdit4(reg, root, "", text) == hv::RegStatus::Ok);
        all += text;
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reg = hv::makeMemoryRegistry();
    const hv::RegImportResult result = hv::importRegEdit4(*reg, text);
    if (result.status != hv::RegStatus::Ok) {
        check(result.line > 0 && !result.message.empty());
        return 0;
    }
    const std::string first = exportAll(*reg);
    auto copy = hv::makeMemoryRegistry();
    for (hv::RegRoot root : {hv::RegRoot::CurrentUser, hv::RegRoot::LocalMachine, hv::RegRoot::ClassesRoot}) {
        std::string part;
        check(hv::exportRegEdit4(*reg, root, "", part) == hv::RegStatus::Ok);
        check(hv::importRegEdit4(*copy, part).status == hv::RegStatus::Ok);
    }
    check(exportAll(*copy) == first);
    return 0;
}
