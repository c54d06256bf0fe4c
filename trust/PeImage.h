#pragma once

// The parts of a PE image that code signing looks at: where the header checksum and the certificate
// table's directory entry lie, and the certificate table itself (WIN_CERTIFICATE entries). The headers
// are walked by platform/PeHeaders.h, as for version information.
//
// Images come from anywhere and may be hostile: every offset and length is checked against the
// image, and anything malformed reads as "no layout" or "no entries", never as an out-of-range read.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hv {

inline constexpr uint16_t kWinCertRevision1 = 0x0100;
inline constexpr uint16_t kWinCertRevision2 = 0x0200;
inline constexpr uint16_t kWinCertTypePkcsSignedData = 0x0002;
inline constexpr size_t kWinCertHeaderSize = 8; // dwLength, wRevision, wCertificateType

struct PeLayout {
    size_t checkSumOffset = 0;           // the optional header's 4-byte CheckSum
    size_t certificateEntryOffset = 0;   // the 8-byte data directory entry of the certificate table
    uint32_t certificateTableOffset = 0; // a file offset (not an RVA); 0 with a size of 0: none
    uint32_t certificateTableSize = 0;
    bool hasCertificateTable() const { return certificateTableSize != 0; }
};

// One WIN_CERTIFICATE entry; `data` points into the image it was read from.
struct CertificateEntry {
    uint16_t revision = 0;
    uint16_t type = 0;
    std::span<const uint8_t> data; // bCertificate: dwLength minus the 8-byte header
};

// The layout of a PE32 or PE32+ image, or nothing when the headers are not those of a PE file or when
// a certificate table is declared that does not lie wholly inside the image after its headers.
std::optional<PeLayout> readPeLayout(std::span<const uint8_t> image);

// The entries of the certificate table in file order, each starting on an 8-byte boundary. Reading
// stops at the first entry whose length is shorter than its header or runs past the table, so a
// damaged table yields the entries before the damage.
std::vector<CertificateEntry> readCertificateTable(std::span<const uint8_t> image, const PeLayout& layout);

// The first PKCS#7 SignedData entry (type 2, revision 1.0 or 2.0), or nothing.
std::optional<std::span<const uint8_t>> findSignedData(std::span<const uint8_t> image,
                                                       const PeLayout& layout);

// The byte ranges of the image that its Authenticode digest covers, in order: everything except the
// CheckSum field, the certificate table's directory entry and the certificate table itself. Bytes
// after the table are covered too, so that anything appended to a signed file changes its digest.
struct ByteRange {
    size_t offset = 0;
    size_t size = 0;
};
std::vector<ByteRange> authenticodeRanges(std::span<const uint8_t> image, const PeLayout& layout);

} // namespace hv
