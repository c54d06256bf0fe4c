// Feeds arbitrary bytes to the version-resource reader, both as a whole executable image and as a bare
// VS_VERSIONINFO block, and queries what it finds the way the rule records do. The header walk the
// reader shares with code signing is fed the same bytes on its own.

#include "platform/PeHeaders.h"
#include "platform/PeVersion.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

void exercise(const hv::VersionInfo& info) {
    info.fixedFileInfo();
    for (const hv::Translation& t : info.translations()) {
        const std::string table = "\\StringFileInfo\\" + hv::stringTableKey(t.language, t.codePage) + "\\";
        info.queryString(table + "FileDescription");
        info.queryString(table + "CompanyName");
    }
    info.queryValue("\\");
    info.queryString("\\StringFileInfo\\040904e4\\FileVersion");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    if (const std::optional<hv::PeHeaders> headers = hv::readPeHeaders(bytes)) {
        headers->directory(hv::kPeDirectoryResource);
        hv::readPeSections(hv::MemorySource(bytes), *headers);
    }
    if (std::optional<hv::VersionInfo> info = hv::versionInfoFromImage(bytes))
        exercise(*info);
    if (std::optional<hv::VersionInfo> info = hv::parseVersionBlock(bytes))
        exercise(*info);
    return 0;
}
