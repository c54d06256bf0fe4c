#pragma once

// The headers of a PE32 or PE32+ image, as far as this program reads them: the DOS header's pointer
// to the PE signature, the COFF header's section count and optional header size, the optional
// header's magic, CheckSum and data directories, and the section table. Version information
// (PeVersion.h) and code signing (trust/PeImage.h) both start here.
//
// Images come from anywhere and may be hostile: every offset and length is checked against the
// image's size, and anything malformed reads as "no headers". An image in a file is read in parts,
// so a lookup reads only the headers and what they point at.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hv {

// Random access to the bytes of an image, in memory or in a file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Fills `out` completely from `offset`, or returns false.
    virtual bool read(uint64_t offset, std::span<uint8_t> out) const = 0;

    // `count` bytes from `offset`, or nothing when they are not all there.
    std::optional<std::vector<uint8_t>> bytes(uint64_t offset, size_t count) const;
};

// An image held in memory; the bytes must outlive the source.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> data) : m_data(data) {}
    uint64_t size() const override { return m_data.size(); }
    bool read(uint64_t offset, std::span<uint8_t> out) const override;

private:
    std::span<const uint8_t> m_data;
};

inline constexpr size_t kPeDirectoryResource = 2;
inline constexpr size_t kPeDirectoryCertificate = 4;
inline constexpr size_t kPeDirectoryEntrySize = 8;
inline constexpr size_t kPeSectionHeaderSize = 40;

// One data directory entry.
struct PeDataDirectory {
    uint64_t entryOffset = 0; // the file offset of the 8-byte entry itself
    uint32_t address = 0;     // an RVA; for the certificate table, a file offset
    uint32_t size = 0;
};

struct PeSection {
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
};

struct PeHeaders {
    uint64_t optionalHeaderOffset = 0;
    uint64_t optionalHeaderEnd = 0; // where the section table starts
    uint16_t sectionCount = 0;
    bool pe32Plus = false;
    // The entries that are both declared (NumberOfRvaAndSizes) and inside the optional header, in order.
    std::vector<PeDataDirectory> directories;

    uint64_t checkSumOffset() const { return optionalHeaderOffset + 64; }
    // The entry of that index, when the image has it.
    std::optional<PeDataDirectory> directory(size_t index) const;
};

// The headers, or nothing when the image does not start with a DOS header and a PE signature, when
// its optional header does not lie wholly inside the image, or when the optional header is neither
// PE32 (magic 0x10B) nor PE32+ (0x20B).
std::optional<PeHeaders> readPeHeaders(const ByteSource& image);
std::optional<PeHeaders> readPeHeaders(std::span<const uint8_t> image);

// The section table, or nothing when it does not lie wholly inside the image.
std::optional<std::vector<PeSection>> readPeSections(const ByteSource& image, const PeHeaders& headers);

} // namespace hv
