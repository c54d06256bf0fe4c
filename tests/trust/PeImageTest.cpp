// The certificate table reader and the digest ranges on images built in memory.

#include "trust/PeImage.h"

#include "support/PeBuilder.h"
#include "trust/Authenticode.h"
#include "trust/Catalog.h"

#include <gtest/gtest.h>

namespace hv::test {
namespace {

// An image with a certificate table of the given entries appended at its end.
std::vector<uint8_t> withTable(PeBuilder::Format format, const std::vector<std::vector<uint8_t>>& entries) {
    const PeBuilder builder(format);
    std::vector<uint8_t> image = builder.build();
    // The certificate directory holds a file offset, not an address in memory as other directories
    // do, so the end of the file can be used directly.
    const size_t table = image.size();
    for (const auto& data : entries) {
        const size_t at = image.size();
        image.resize(at + 8 + data.size());
        // The length counts the 8-byte header and the data but not the padding: 5 bytes of data
        // are recorded as 13.
        putU32(image, at, static_cast<uint32_t>(8 + data.size()));
        image[at + 4] = 0x00;
        image[at + 5] = 0x02; // revision 2.0
        image[at + 6] = 0x02; // PKCS#7 SignedData
        std::copy(data.begin(), data.end(), image.begin() + at + 8);
        // Rounds the image up to a multiple of 8, where the next entry must start. From an aligned
        // start, an entry of 13 bytes takes up 16.
        image.resize((image.size() + 7) & ~size_t{7});
    }
    putU32(image, builder.dataDirectoryOffset(pe::kDirectoryCertificate), static_cast<uint32_t>(table));
    // The second half of the directory entry is the table's size, here with the padding included.
    putU32(image, builder.dataDirectoryOffset(pe::kDirectoryCertificate) + 4,
           static_cast<uint32_t>(image.size() - table));
    return image;
}

// The checksum is at the same offset in both formats, but the directories start later in PE32+, so
// the certificate entry's place has to follow the format.
TEST(PeImage, LayoutOfBothFormats) {
    for (const auto format : {PeBuilder::Format::Pe32, PeBuilder::Format::Pe32Plus}) {
        const PeBuilder builder(format);
        const auto layout = readPeLayout(builder.build());
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->checkSumOffset, pe::kCheckSumOffset);
        EXPECT_EQ(layout->certificateEntryOffset, builder.dataDirectoryOffset(pe::kDirectoryCertificate));
        EXPECT_FALSE(layout->hasCertificateTable());
    }
}

TEST(PeImage, EntriesAreReadUpToTheFirstDamage) {
    const std::vector<uint8_t> first(5, 0x30), second(16, 0x31);
    std::vector<uint8_t> image = withTable(PeBuilder::Format::Pe32, {first, second});
    auto layout = readPeLayout(image);
    ASSERT_TRUE(layout);
    auto entries = readCertificateTable(image, *layout);
    ASSERT_EQ(entries.size(), 2u);
    // Five bytes are expected back, so the padding must not show up as data.
    EXPECT_TRUE(std::equal(entries[0].data.begin(), entries[0].data.end(), first.begin(), first.end()));
    EXPECT_TRUE(std::equal(entries[1].data.begin(), entries[1].data.end(), second.begin(), second.end()));
    EXPECT_EQ(entries[1].type, kWinCertTypePkcsSignedData);

    // The first entry's 8 + 5 bytes are padded to 16, which is where the second begins. Its length
    // now reaches far past the table, so reading must stop there and keep the first entry.
    putU32(image, layout->certificateTableOffset + 16, 0xFFFFFFFF); // the second entry's length
    entries = readCertificateTable(image, *layout);
    EXPECT_EQ(entries.size(), 1u);
}

// Each case damages one header field of an otherwise valid image, which must then yield neither a
// layout nor a signer.
TEST(PeImage, HeadersThatAreNotPe) {
    const std::vector<uint8_t> good = PeBuilder().build();
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
    };
    const Case cases[] = {
        {"no MZ", 0, 0x00005A4D ^ 0x0101},
        {"PE header pointer past the end", 0x3C, 0xFFFFFFF0},
        {"no PE signature", pe::kPeHeaderOffset, 0x00004550 ^ 0x01},
        {"unknown optional header magic", pe::kOptionalHeaderOffset, 0x0107},
        {"optional header size past the end", pe::kCoffHeaderOffset + 16, 0xFFFF},
        {"too few data directories", pe::kOptionalHeaderOffset + 92, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = good;
        // These two fields are 16 bits wide; a 32-bit write would also overwrite the field after
        // them.
        if (c.offset == pe::kCoffHeaderOffset + 16 || c.offset == pe::kOptionalHeaderOffset)
            putU16(image, c.offset, static_cast<uint16_t>(c.value));
        else
            putU32(image, c.offset, c.value);
        EXPECT_FALSE(readPeLayout(image));
        EXPECT_FALSE(verifyAuthenticode(image, TrustStore()).signerFound);
    }
    // The header pointer fills bytes 0x3C to 0x3F, so an image of 0x3F bytes is one byte too short
    // to hold it.
    EXPECT_FALSE(readPeLayout(std::vector<uint8_t>(good.begin(), good.begin() + 0x3F)));
}

// The digest leaves out the checksum and the table (and the table's directory entry, which cannot be
// changed here without moving the table), and covers the rest.
TEST(PeImage, DigestCoversEverythingButTheSignatureFields) {
    const std::vector<uint8_t> base = withTable(PeBuilder::Format::Pe32, {std::vector<uint8_t>(8, 0x30)});
    const auto layout = readPeLayout(base);
    ASSERT_TRUE(layout);
    const auto digest = authenticodeDigest(base, kSha256Oid);
    ASSERT_TRUE(digest);
    struct Case {
        const char* what;
        size_t offset;
        bool changesDigest;
    };
    const Case cases[] = {
        {"checksum", layout->checkSumOffset + 1, false},
        {"certificate table", layout->certificateTableOffset + 10, false},
        {"code", pe::kHeadersSize, true},
        {"DOS header", 2, true},
        {"byte before the checksum", layout->checkSumOffset - 1, true},
        {"byte after the table's entry", layout->certificateEntryOffset + 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = base;
        image[c.offset] ^= 0x01;
        EXPECT_EQ(authenticodeDigest(image, kSha256Oid) != digest, c.changesDigest);
    }
    // An unknown digest algorithm gives no digest instead of falling back to another.
    EXPECT_FALSE(authenticodeDigest(base, "1.2.3.4"));
}

} // namespace
} // namespace hv::test
