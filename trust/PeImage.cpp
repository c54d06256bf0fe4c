/*
 * Locates the signature data of a PE image and the bytes its digest covers. readPeLayout comes
 * first: it checks the certificate table's bounds and yields the offsets on which the other
 * functions work. findSignedData picks from the entries that readCertificateTable splits out,
 * while authenticodeRanges cuts the image around the excluded fields. A layout belongs to the
 * image it was read from.
 */
#include "trust/PeImage.h"

#include "platform/ByteOrder.h"
#include "platform/PeHeaders.h"

namespace hv {

std::optional<PeLayout> readPeLayout(std::span<const uint8_t> image) {
    const std::optional<PeHeaders> headers = readPeHeaders(image);
    if (!headers)
        return std::nullopt;
    // An image without a certificate directory entry has nowhere to carry a signature.
    const std::optional<PeDataDirectory> certificates = headers->directory(kPeDirectoryCertificate);
    if (!certificates)
        return std::nullopt;

    PeLayout layout;
    layout.checkSumOffset = static_cast<size_t>(headers->checkSumOffset());
    layout.certificateEntryOffset = static_cast<size_t>(certificates->entryOffset);
    layout.certificateTableOffset = certificates->address;
    layout.certificateTableSize = certificates->size;
    if (layout.hasCertificateTable()) {
        // Added in 64 bits because the 32-bit sum could wrap: 0xFFFFFFF0 + 0x20 would become 0x10
        // and pass the bounds test.
        const uint64_t tableEnd = uint64_t{layout.certificateTableOffset} + layout.certificateTableSize;
        if (layout.certificateTableOffset < headers->optionalHeaderEnd || tableEnd > image.size())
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
        // A length below 8 would make the data size underflow, and a length of 0 would also keep
        // `pos` from advancing.
        if (length < kWinCertHeaderSize || length > end - pos)
            break;
        CertificateEntry entry;
        entry.revision = readU16(image, pos + 4);
        entry.type = readU16(image, pos + 6);
        entry.data = image.subspan(pos + kWinCertHeaderSize, length - kWinCertHeaderSize);
        entries.push_back(entry);
        // Rounds the entry length up to a multiple of 8, so 13 advances by 16. Padding may carry
        // `pos` past `end`, which simply ends the loop.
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

// With CheckSum at 216, the directory entry at 296 and a table of 200 bytes at 1000 in a 1200-byte
// image, the ranges are 0 to 216, 220 to 296 and 304 to 1000. The empty one after the table is
// dropped.
std::vector<ByteRange> authenticodeRanges(std::span<const uint8_t> image, const PeLayout& layout) {
    std::vector<ByteRange> ranges;
    const auto add = [&ranges](size_t from, size_t to) {
        if (to > from)
            ranges.push_back({from, to - from});
    };
    add(0, layout.checkSumOffset);
    add(layout.checkSumOffset + 4, layout.certificateEntryOffset);
    const size_t afterEntry = layout.certificateEntryOffset + kPeDirectoryEntrySize;
    if (layout.hasCertificateTable()) {
        add(afterEntry, layout.certificateTableOffset);
        add(size_t{layout.certificateTableOffset} + layout.certificateTableSize, image.size());
    } else {
        add(afterEntry, image.size());
    }
    return ranges;
}

} // namespace hv
