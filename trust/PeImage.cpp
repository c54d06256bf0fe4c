#include "trust/PeImage.h"

#include "platform/ByteOrder.h"

namespace hv {

namespace {

constexpr size_t kDosHeaderSize = 0x40;
constexpr size_t kNewHeaderPointer = 0x3C;
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kOptionalHeaderSizeField = 16; // within the COFF header
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr size_t kCheckSumField = 64;
constexpr size_t kRvaCountFieldPe32 = 92;
constexpr size_t kRvaCountFieldPe32Plus = 108;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kCertificateDirectory = 4;

// Offset of the optional header, after checking the DOS stub and the PE signature.
std::optional<size_t> optionalHeaderOffset(std::span<const uint8_t> image) {
    if (image.size() < kDosHeaderSize || image[0] != 'M' || image[1] != 'Z')
        return std::nullopt;
    const uint64_t peOffset = readU32(image, kNewHeaderPointer);
    if (peOffset + 4 + kCoffHeaderSize > image.size())
        return std::nullopt;
    if (image[peOffset] != 'P' || image[peOffset + 1] != 'E' || image[peOffset + 2] != 0 ||
        image[peOffset + 3] != 0)
        return std::nullopt;
    return static_cast<size_t>(peOffset + 4 + kCoffHeaderSize);
}

} // namespace

std::optional<PeLayout> readPeLayout(std::span<const uint8_t> image) {
    const auto optional = optionalHeaderOffset(image);
    if (!optional)
        return std::nullopt;
    const size_t coff = *optional - kCoffHeaderSize;
    const uint64_t optionalEnd = uint64_t{*optional} + readU16(image, coff + kOptionalHeaderSizeField);
    if (optionalEnd > image.size() || optionalEnd < *optional + 2)
        return std::nullopt;

    const uint16_t magic = readU16(image, *optional);
    size_t rvaCountField = 0;
    if (magic == kMagicPe32)
        rvaCountField = *optional + kRvaCountFieldPe32;
    else if (magic == kMagicPe32Plus)
        rvaCountField = *optional + kRvaCountFieldPe32Plus;
    else
        return std::nullopt;
    const size_t directories = rvaCountField + 4;
    const size_t entry = directories + kCertificateDirectory * kDirectoryEntrySize;
    // An image without a certificate directory entry has nowhere to carry a signature.
    if (entry + kDirectoryEntrySize > optionalEnd || readU32(image, rvaCountField) <= kCertificateDirectory)
        return std::nullopt;

    PeLayout layout;
    layout.checkSumOffset = *optional + kCheckSumField;
    layout.certificateEntryOffset = entry;
    layout.certificateTableOffset = readU32(image, entry);
    layout.certificateTableSize = readU32(image, entry + 4);
    if (layout.hasCertificateTable()) {
        const uint64_t tableEnd = uint64_t{layout.certificateTableOffset} + layout.certificateTableSize;
        if (layout.certificateTableOffset < optionalEnd || tableEnd > image.size())
            return std::nullopt;
    }
    return layout;
}

std::vector<CertificateEntry> readCertificateTable(std::span<const uint8_t> image, const PeLayout& layout) {
    std::vector<CertificateEntry> entries;
    if (!layout.hasCertificateTable())
        return entries;
    const uint64_t end = uint64_t{layout.certificateTableOffset} + layout.certificateTableSize;
    if (end > image.size())
        return entries;
    uint64_t pos = layout.certificateTableOffset;
    while (pos + kWinCertHeaderSize <= end) {
        const uint32_t length = readU32(image, pos);
        if (length < kWinCertHeaderSize || length > end - pos)
            break;
        CertificateEntry entry;
        entry.revision = readU16(image, pos + 4);
        entry.type = readU16(image, pos + 6);
        entry.data = image.subspan(pos + kWinCertHeaderSize, length - kWinCertHeaderSize);
        entries.push_back(entry);
        pos += (uint64_t{length} + 7) & ~uint64_t{7};
    }
    return entries;
}

std::optional<std::span<const uint8_t>> findSignedData(std::span<const uint8_t> image,
                                                       const PeLayout& layout) {
    for (const CertificateEntry& entry : readCertificateTable(image, layout)) {
        const bool knownRevision = entry.revision == kWinCertRevision1 || entry.revision == kWinCertRevision2;
        if (knownRevision && entry.type == kWinCertTypePkcsSignedData && !entry.data.empty())
            return entry.data;
    }
    return std::nullopt;
}

std::vector<ByteRange> authenticodeRanges(std::span<const uint8_t> image, const PeLayout& layout) {
    std::vector<ByteRange> ranges;
    const auto add = [&ranges](size_t from, size_t to) {
        if (to > from)
            ranges.push_back({from, to - from});
    };
    add(0, layout.checkSumOffset);
    add(layout.checkSumOffset + 4, layout.certificateEntryOffset);
    const size_t afterEntry = layout.certificateEntryOffset + kDirectoryEntrySize;
    if (layout.hasCertificateTable()) {
        add(afterEntry, layout.certificateTableOffset);
        add(size_t{layout.certificateTableOffset} + layout.certificateTableSize, image.size());
    } else {
        add(afterEntry, image.size());
    }
    return ranges;
}

} // namespace hv
