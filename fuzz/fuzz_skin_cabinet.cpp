// Feeds arbitrary bytes to the skin unpacking as a ".hvs" file: the cabinet is extracted into a
// destination folder inside a scratch folder of its own, removed after the input. The destination
// holds a folder "img" and a link "lnk" to a folder outside it. Whatever the bytes, nothing may be
// written outside the destination, through the link or otherwise: the run stops at the first file
// found elsewhere.

#include "platform/Cabinet.h"
#include "ui/core/SkinCatalog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A new scratch folder for one input; the input removes it when done.
fs::path makeScratch() {
    std::string pattern = (fs::temp_directory_path() / "hv-fuzz-skin-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

// Everything under `outer` is the cabinet file, the folder holding the destination, the folder the
// link leads to, the destination or inside it.
void checkNothingEscaped(const fs::path& outer, const fs::path& cabinet, const fs::path& destination,
                         const fs::path& linked) {
    for (const auto& entry : fs::recursive_directory_iterator(outer)) {
        const fs::path& path = entry.path();
        if (path == cabinet || path == destination || path == destination.parent_path() || path == linked)
            continue;
        const fs::path relative = path.lexically_relative(destination);
        if (relative.empty() || *relative.begin() == "..")
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path outer = makeScratch();
    const fs::path destination = outer / "skins" / "input.hvs";
    fs::create_directories(destination / "img");
    const fs::path linked = outer / "linked";
    fs::create_directories(linked);
    fs::create_directory_symlink(linked, destination / "lnk");
    const fs::path cabinet = outer / "input.hvs";
    std::ofstream(cabinet, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));

    const hv::CabinetExtraction result =
        hv::extractCabinet(cabinet.string(), destination.string() + "/", hv::kSkinLimits);
    for (const std::string& written : result.written) {
        if (fs::path(written).lexically_relative(destination).string().starts_with(".."))
            __builtin_trap();
    }
    checkNothingEscaped(outer, cabinet, destination, linked);
    hv::skinDescription(std::vector<uint8_t>(data, data + size));
    fs::remove_all(outer);
    return 0;
}
