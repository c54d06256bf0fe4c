// The PE header walk that version information and code signing share, on images built in memory.

#include "platform/PeHeaders.h"

#include "support/PeBuilder.h"

#include <gtest/gtest.h>

namespace hv::test {
namespace {

using Format = PeBuilder::Format;

// The resource gives the image a second section and a filled resource directory, which the first
// test looks for. 0x0409 is the language identifier of US English.
std::vector<uint8_t> withResource(Format format) {
    return PeBuilder(format).addResource(pe::kTypeManifest, 1, 0x0409, {'<', '/', '>'}).build();
}

TEST(PeHeaders, OffsetsDirectoriesAndSectionsOfBothFormats) {
    for (const Format format : {Format::Pe32, Format::Pe32Plus}) {
        SCOPED_TRACE(format == Format::Pe32 ? "PE32" : "PE32+");
        // This builder is given no resource and is asked just for offsets, which therefore have to
        // depend on the format and not on the contents.
        const PeBuilder builder(format);
        const std::vector<uint8_t> image = withResource(format);
        const auto headers = readPeHeaders(image);
        ASSERT_TRUE(headers);
        EXPECT_EQ(headers->pe32Plus, format == Format::Pe32Plus);
        EXPECT_EQ(headers->optionalHeaderOffset, pe::kOptionalHeaderOffset);
        EXPECT_EQ(headers->checkSumOffset(), pe::kCheckSumOffset);
        // The section table follows the optional header directly, so the end of one is the start
        // of the other.
        EXPECT_EQ(headers->optionalHeaderEnd, builder.sectionTableOffset());
        ASSERT_EQ(headers->directories.size(), 16u);
        const auto resources = headers->directory(kPeDirectoryResource);
        ASSERT_TRUE(resources);
        EXPECT_EQ(resources->entryOffset, builder.dataDirectoryOffset(kPeDirectoryResource));
        EXPECT_EQ(resources->address, pe::kResourceRva);
        // The image is unsigned, yet its certificate entry is declared: the directory is found
        // with size 0. Callers have to tell this from index 16, which is past the last entry and
        // gives no directory at all.
        EXPECT_EQ(headers->directory(kPeDirectoryCertificate)->size, 0u);
        EXPECT_FALSE(headers->directory(16));

        const auto sections = readPeSections(MemorySource(image), *headers);
        ASSERT_TRUE(sections);
        ASSERT_EQ(sections->size(), 2u);
        EXPECT_EQ((*sections)[0].virtualAddress, pe::kTextRva);
        EXPECT_EQ((*sections)[0].rawOffset, pe::kHeadersSize);
        EXPECT_EQ((*sections)[1].virtualAddress, pe::kResourceRva);
        EXPECT_EQ((*sections)[1].rawOffset, pe::kResourceFileOffset);
    }
}

// A directory exists only when NumberOfRvaAndSizes declares it and the optional header holds it.
TEST(PeHeaders, DirectoriesDeclaredAndInsideTheOptionalHeader) {
    const PeBuilder builder(Format::Pe32);
    // NumberOfRvaAndSizes is the 32-bit field directly before the first directory entry.
    const size_t countField = builder.dataDirectoryOffset(0) - 4;
    // SizeOfOptionalHeader lies 16 bytes into the COFF header, after the two 16-bit and three
    // 32-bit fields.
    const size_t sizeField = pe::kCoffHeaderOffset + 16;
    const struct {
        const char* what;
        uint32_t declared;
        uint16_t optionalSize;
        size_t expected;
    } cases[] = {
        {"all sixteen", 16, 224, 16},
        {"three declared", 3, 224, 3},
        {"none declared", 0, 224, 0},
        {"more declared than fit", 0xFFFFFFFF, 224, 16},
        {"header ends inside the third entry", 16, 96 + 2 * 8 + 4, 2},
        {"header ends before the count", 16, 90, 0},
    };
    // In PE32 the entries start 96 bytes into the optional header and take 8 bytes each, so
    // sixteen fill it up to 224. A size of 96 + 2 * 8 + 4 = 116 holds two whole entries and half
    // of the third, which does not count. At 90 the header ends before the count at offset 92, so
    // none is read. The smaller of the declared number and the number that fits decides.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = builder.build();
        putU32(image, countField, c.declared);
        putU16(image, sizeField, c.optionalSize);
        const auto headers = readPeHeaders(image);
        ASSERT_TRUE(headers);
        EXPECT_EQ(headers->directories.size(), c.expected);
        // Indexes start at 0, so the number of directories is itself the first index without one.
        EXPECT_FALSE(headers->directory(c.expected));
        if (c.expected > 0) {
            EXPECT_TRUE(headers->directory(c.expected - 1));
        }
    }
}

TEST(PeHeaders, HeadersThatAreNotPe) {
    // Each case changes one field of a copy of this image, so a refusal can be put down to that
    // field.
    const std::vector<uint8_t> good = PeBuilder().build();
    const struct {
        const char* what;
        size_t offset;
        uint32_t value;
        bool width32;
    } cases[] = {
        {"no MZ", 0, 0x5A4D ^ 0x0101, false},
        {"PE header pointer past the end", 0x3C, 0x7FFFFFF0, true},
        {"PE header pointer wraps", 0x3C, 0xFFFFFFFF, true},
        {"no PE signature", pe::kPeHeaderOffset, 0x00004550 ^ 0x01, true},
        {"optional header past the end", pe::kCoffHeaderOffset + 16, 0xFFFF, false},
        {"optional header without its magic", pe::kCoffHeaderOffset + 16, 1, false},
        {"unknown optional header magic", pe::kOptionalHeaderOffset, 0x0107, false},
    };
    // The XOR values flip bits of the right signature, so the result is sure to differ from it. A
    // pointer of 0xFFFFFFFF would wrap to a small offset if the sum were kept in 32 bits. An
    // optional header of 1 byte cannot hold its 16-bit magic, and 0x0107 is neither 0x010B (PE32)
    // nor 0x020B (PE32+).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = good;
        // The width matters: four bytes written to a 16-bit field would also overwrite its
        // neighbour, and the case would no longer test one field.
        if (c.width32)
            putU32(image, c.offset, c.value);
        else
            putU16(image, c.offset, static_cast<uint16_t>(c.value));
        EXPECT_FALSE(readPeHeaders(image));
    }
    // The pointer to the PE header fills the bytes 0x3C to 0x3F, so an image of 0x3F bytes lacks
    // its last byte.
    EXPECT_FALSE(readPeHeaders(std::vector<uint8_t>(good.begin(), good.begin() + 0x3F)));
    EXPECT_FALSE(readPeHeaders(std::vector<uint8_t>()));
    // Cut inside the optional header: the headers are incomplete.
    EXPECT_FALSE(
        readPeHeaders(std::vector<uint8_t>(good.begin(), good.begin() + pe::kOptionalHeaderOffset + 100)));
}

TEST(PeHeaders, SectionTableMustLieInsideTheImage) {
    std::vector<uint8_t> image = PeBuilder().build();
    // NumberOfSections is the 16-bit field after the machine type. At 40 bytes an entry, 65535
    // sections would need 2,621,400 bytes, far more than this image has.
    putU16(image, pe::kCoffHeaderOffset + 2, 0xFFFF);
    const auto headers = readPeHeaders(image);
    ASSERT_TRUE(headers) << "the section count is not part of the headers' checks";
    EXPECT_FALSE(readPeSections(MemorySource(image), *headers));

    // A count of zero is a valid table without entries. It must give an empty list, not the empty
    // optional that stands for a table outside the image.
    putU16(image, pe::kCoffHeaderOffset + 2, 0);
    const auto none = readPeSections(MemorySource(image), *readPeHeaders(image));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

} // namespace
} // namespace hv::test
