#pragma once

// Builds small, well-formed PE32 and PE32+ images for tests: a DOS header, the PE headers with all
// sixteen data directories, a ".text" section holding one return instruction and, when resources are
// added, a ".rsrc" section with a three-level resource directory. The images load in the usual
// tools and can be signed; the layout constants below let a test find or corrupt any field.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hv::test {

// One string table of a version resource.
struct VersionStrings {
    std::string key = "040904b0";                            // language and code page, "%04x%04x"
    std::vector<std::pair<std::string, std::string>> values; // name, text (UTF-8)
};

// What buildVersionBlock writes into a VS_VERSIONINFO block.
struct VersionResource {
    bool withFixedInfo = true;
    std::array<uint16_t, 4> fileVersion{1, 0, 0, 0}; // most significant part first
    std::array<uint16_t, 4> productVersion{1, 0, 0, 0};
    std::vector<std::pair<uint16_t, uint16_t>> translations = // language, code page
        std::vector<std::pair<uint16_t, uint16_t>>(1, {0x0409, 0x04b0});
    std::vector<VersionStrings> stringTables;
    // Some compilers write a text's value length in bytes instead of characters.
    bool textLengthInBytes = false;
};

std::vector<uint8_t> buildVersionBlock(const VersionResource& resource);

// Where the builder puts things.
namespace pe {
constexpr uint16_t kTypeIcon = 3;
constexpr uint16_t kTypeVersion = 16;
constexpr uint16_t kTypeManifest = 24;
constexpr size_t kPeHeaderOffset = 0x80;                  // "PE\0\0"
constexpr size_t kCoffHeaderOffset = kPeHeaderOffset + 4; // machine, section count, ...
constexpr size_t kOptionalHeaderOffset = kPeHeaderOffset + 24;
constexpr size_t kCheckSumOffset = kOptionalHeaderOffset + 64;
constexpr size_t kHeadersSize = 0x200;
constexpr uint32_t kTextRva = 0x1000;
constexpr uint32_t kResourceRva = 0x2000;
constexpr size_t kResourceFileOffset = 0x400; // the .rsrc section's raw data
constexpr size_t kDirectoryResource = 2;
constexpr size_t kDirectoryCertificate = 4;
} // namespace pe

class PeBuilder {
public:
    enum class Format { Pe32, Pe32Plus };

    explicit PeBuilder(Format format = Format::Pe32) : m_format(format) {}

    // Adds or replaces the resource of that type, id and language.
    PeBuilder& addResource(uint16_t type, uint16_t id, uint16_t language, std::vector<uint8_t> data);
    // A version resource (type 16, id 1).
    PeBuilder& addVersion(const VersionResource& resource, uint16_t language = 0x0409);

    std::vector<uint8_t> build() const;
    // Writes build() to a host path; false on failure.
    bool write(const std::string& path) const;

    // File offset of a data directory entry (8 bytes: RVA, size) and of the section table.
    size_t dataDirectoryOffset(size_t index) const;
    size_t sectionTableOffset() const;

private:
    std::vector<uint8_t> buildResourceSection() const;

    Format m_format;
    // type -> id -> language -> data; the resource directory lists ids in ascending order.
    std::map<uint16_t, std::map<uint16_t, std::map<uint16_t, std::vector<uint8_t>>>> m_resources;
};

// Little-endian stores into an image, for tests that patch fields.
void putU16(std::vector<uint8_t>& image, size_t offset, uint16_t value);
void putU32(std::vector<uint8_t>& image, size_t offset, uint32_t value);

} // namespace hv::test
