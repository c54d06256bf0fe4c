// .reg text comes from users' files, in either form and encoding. Importing any text must be safe and
// must name every line it leaves out; strict import must take exactly the texts that leave nothing
// out; and whatever is stored must export, in both forms, to text that imports to the same store.

#include "platform/RegEdit4.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

constexpr hv::RegRoot kRoots[] = {hv::RegRoot::CurrentUser, hv::RegRoot::LocalMachine,
                                  hv::RegRoot::ClassesRoot};

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

std::string exportAll(hv::Registry& reg) {
    std::string all;
    for (hv::RegRoot root : kRoots) {
        std::string text;
        check(hv::exportRegEdit4(reg, root, "", text) == hv::RegStatus::Ok);
        all += text;
    }
    return all;
}

// The store exported in `form` and imported into a fresh one gives the same store. The 5.00 form may
// refuse a store whose names or strings are not UTF-8 text.
void checkRoundTrip(hv::Registry& reg, hv::RegTextForm form, const std::string& expected) {
    auto copy = hv::makeMemoryRegistry();
    for (hv::RegRoot root : kRoots) {
        std::string part;
        const hv::RegStatus status = hv::exportRegEdit4(reg, root, "", part, form);
        if (form == hv::RegTextForm::Unicode && status == hv::RegStatus::BadArgument)
            return;
        check(status == hv::RegStatus::Ok);
        const hv::RegImportResult result = hv::importRegEdit4(*copy, part);
        check(result.status == hv::RegStatus::Ok && result.skipped.empty());
    }
    check(exportAll(*copy) == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reg = hv::makeMemoryRegistry();
    const hv::RegImportResult result = hv::importRegEdit4(*reg, text, hv::RegImportMode::SkipBadLines);
    if (result.status != hv::RegStatus::Ok) {
        check(result.line > 0 && !result.message.empty() && result.skipped.empty());
        return 0;
    }
    size_t previous = 1;
    for (const hv::RegSkippedLine& skipped : result.skipped) {
        check(skipped.line >= previous && !skipped.reason.empty());
        previous = skipped.line;
    }
    const std::string first = exportAll(*reg);

    auto strict = hv::makeMemoryRegistry();
    const hv::RegImportResult strictResult = hv::importRegEdit4(*strict, text);
    check((strictResult.status == hv::RegStatus::Ok) == result.skipped.empty());
    if (strictResult.status == hv::RegStatus::Ok)
        check(exportAll(*strict) == first);

    checkRoundTrip(*reg, hv::RegTextForm::RegEdit4, first);
    checkRoundTrip(*reg, hv::RegTextForm::Unicode, first);
    return 0;
}
