/*
 * Reads the fixed PE headers through a ByteSource and turns them into the file offsets, section
 * count and directory list that later lookups use. readPeHeaders follows the DOS header to the
 * signature and COFF header, then loads the whole optional header and lets readDirectories work on
 * that copy. Its result feeds readPeSections, which must get the same image, since the table's
 * position comes from those headers. A read that fails on the way gives an empty result rather
 * than partial headers.
 */
#include "platform/PeHeaders.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace hv {

namespace {

constexpr size_t kDosHeaderSize = 0x40;
constexpr size_t kNewHeaderPointer = 0x3C;
constexpr size_t kSignatureSize = 4; // "PE\0\0"
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kSectionCountField = 2;        // within the COFF header
constexpr size_t kOptionalHeaderSizeField = 16; // within the COFF header
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr size_t kRvaCountFieldPe32 = 92; // within the optional header
constexpr size_t kRvaCountFieldPe32Plus = 108;

// The entries declared by NumberOfRvaAndSizes that lie inside the optional header.
std::vector<PeDataDirectory> readDirectories(std::span<const uint8_t> optional, uint64_t optionalOffset,
                                             size_t countField) {
    std::vector<PeDataDirectory> directories;
    // An optional header too short to hold the count gives an empty list, not a failure.
    if (countField + 4 > optional.size())
        return directories;
    const size_t first = countField + 4;
    // In a PE32 optional header of 224 bytes, first is 96 and (224 - 96) / 8 = 16 entries fit, so
    // a declared count of 1000 is cut to 16.
    const size_t fitting = (optional.size() - first) / kPeDirectoryEntrySize;
    const size_t count = std::min<size_t>(readU32(optional, countField), fitting);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = first + i * kPeDirectoryEntrySize;
        directories.push_back({optionalOffset + at, readU32(optional, at), readU32(optional, at + 4)});
    }
    return directories;
}

} // namespace

std::optional<std::vector<uint8_t>> ByteSource::bytes(uint64_t offset, size_t count) const {
    std::vector<uint8_t> out(count);
    if (!read(offset, out))
        return std::nullopt;
    return out;
}

bool MemorySource::read(uint64_t offset, std::span<uint8_t> out) const {
    // Comparing with the remainder avoids the sum of offset and length, which could wrap; the
    // first test keeps the subtraction itself from wrapping.
    if (offset > m_data.size() || out.size() > m_data.size() - offset)
        return false;
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!out.empty())
        std::memcpy(out.data(), m_data.data() + offset, out.size());
    return true;
}

std::optional<PeDataDirectory> PeHeaders::directory(size_t index) const {
    if (index >= directories.size())
        return std::nullopt;
    return directories[index];
}

std::optional<PeHeaders> readPeHeaders(const ByteSource& image) {
    std::array<uint8_t, kDosHeaderSize> dos{};
    if (!image.read(0, dos) || dos[0] != 'M' || dos[1] != 'Z')
        return std::nullopt;
    // Held in 64 bits, so that adding header sizes to a pointer near 0xFFFFFFFF does not wrap.
    const uint64_t pe = readU32(dos, kNewHeaderPointer);
    std::array<uint8_t, kSignatureSize + kCoffHeaderSize> head{};
    if (!image.read(pe, head) || std::memcmp(head.data(), "PE\0\0", kSignatureSize) != 0)
        return std::nullopt;

    PeHeaders headers;
    headers.sectionCount = readU16(head, kSignatureSize + kSectionCountField);
    const uint16_t optionalSize = readU16(head, kSignatureSize + kOptionalHeaderSizeField);
    headers.optionalHeaderOffset = pe + kSignatureSize + kCoffHeaderSize;
    headers.optionalHeaderEnd = headers.optionalHeaderOffset + optionalSize;
    const std::optional<std::vector<uint8_t>> optional =
        image.bytes(headers.optionalHeaderOffset, optionalSize);
    // A declared size of 0 or 1 can be read but has no room for the magic.
    if (!optional || optionalSize < 2)
        return std::nullopt;

    const uint16_t magic = readU16(*optional, 0);
    size_t countField = 0;
    if (magic == kMagicPe32)
        countField = kRvaCountFieldPe32;
    else if (magic == kMagicPe32Plus)
        countField = kRvaCountFieldPe32Plus;
    else
        return std::nullopt;
    headers.pe32Plus = magic == kMagicPe32Plus;
    headers.directories = readDirectories(*optional, headers.optionalHeaderOffset, countField);
    return headers;
}

std::optional<PeHeaders> readPeHeaders(std::span<const uint8_t> image) {
    return readPeHeaders(MemorySource(image));
}

std::optional<std::vector<PeSection>> readPeSections(const ByteSource& image, const PeHeaders& headers) {
    const std::optional<std::vector<uint8_t>> table =
        image.bytes(headers.optionalHeaderEnd, size_t{headers.sectionCount} * kPeSectionHeaderSize);
    if (!table)
        return std::nullopt;
    std::vector<PeSection> sections;
    // The table's size is a multiple of the header size, so these reads stay inside it; an image
    // with zero sections gives an empty list, not a failure.
    for (size_t at = 0; at < table->size(); at += kPeSectionHeaderSize)
        sections.push_back({readU32(*table, at + 12), readU32(*table, at + 16), readU32(*table, at + 20)});
    return sections;
}

} // namespace hv
