/*
 * Builds small PE images in memory, hands them to the version resource reader and compares the
 * strings, fixed info and translations that come back. acmeResource() and acmeImage() supply the
 * well-formed sample that most of the broader checks start from. The damage tests then cut that
 * image short or overwrite one field in it, at offsets taken from the builder's layout, so sample
 * and offsets have to change together. The last fixture writes images to disk and reads them back
 * by path, which adds path lookup and file opening to the parsing.
 */
#include "platform/PeVersion.h"

#include "platform/DriveMap.h"
#include "support/PeBuilder.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace hv {
namespace {

using test::PeBuilder;
using test::VersionResource;
using test::VersionStrings;
namespace pe = test::pe;

// The two string tables differ on purpose: the 0407 table has only two entries, so a query for its
// ProductName shows that nothing is borrowed from the 0409 table. Comments is present but empty,
// which has to stay distinct from a missing string.
VersionResource acmeResource() {
    VersionResource r;
    // The four parts are 16 bits each and pack in pairs into two 32-bit words: 6.0 gives
    // 0x00060000 and 1.2 gives 0x00010002, the values checked in the fixed info.
    r.fileVersion = {6, 0, 1, 2};
    r.productVersion = {6, 0, 0, 0};
    r.translations = {{0x0409, 0x04b0}, {0x0407, 0x04b0}};
    // Texts here are UTF-8, while a version resource holds UTF-16. The last character of
    // LegalCopyright lies beyond U+FFFF, so it takes a surrogate pair in the image and has to come
    // back as one four-byte character.
    r.stringTables = {
        {"040904b0",
         {{"CompanyName", "Acme Corporation"},
          {"FileDescription", "Acme Widget"},
          {"FileVersion", "6, 0, 1, 2"},
          {"ProductName", "Widget"},
          {"ProductVersion", "6.0"},
          {"InternalName", "widget"},
          {"OriginalFilename", "widget.exe"},
          {"LegalCopyright", "\xC2\xA9 Acme \xF0\x9F\x98\x80"},
          {"Comments", ""}}},
        {"040704b0", {{"CompanyName", "Acme GmbH"}, {"FileDescription", "Acme Ger\xC3\xA4t"}}},
    };
    return r;
}

// The version block is the image's only resource. kVersionDataEntry and kVersionBlock count on
// that, so another resource added here would shift the bytes the damage tests aim at.
std::vector<uint8_t> acmeImage(PeBuilder::Format format = PeBuilder::Format::Pe32) {
    return PeBuilder(format).addVersion(acmeResource()).build();
}

// PE32+ has a longer optional header than PE32, which puts the data directories and the section
// table at other offsets. Both layouts must lead to the same version data.
class PeVersionFormatTest : public ::testing::TestWithParam<PeBuilder::Format> {};

TEST_P(PeVersionFormatTest, ReadsStringsFixedInfoAndTranslations) {
    std::optional<VersionInfo> info = versionInfoFromImage(acmeImage(GetParam()));
    ASSERT_TRUE(info);
    // Besides plain lookups, the rows cover a path without its leading backslash and one with a
    // trailing backslash; both name the same string as the usual form.
    const struct {
        const char* subBlock;
        const char* text;
    } strings[] = {
        {"\\StringFileInfo\\040904b0\\CompanyName", "Acme Corporation"},
        {"\\StringFileInfo\\040904b0\\FileDescription", "Acme Widget"},
        {"\\StringFileInfo\\040904b0\\FileVersion", "6, 0, 1, 2"},
        {"\\StringFileInfo\\040904b0\\ProductName", "Widget"},
        {"\\StringFileInfo\\040904b0\\ProductVersion", "6.0"},
        {"\\StringFileInfo\\040904b0\\InternalName", "widget"},
        {"\\StringFileInfo\\040904b0\\OriginalFilename", "widget.exe"},
        {"\\StringFileInfo\\040904b0\\LegalCopyright", "\xC2\xA9 Acme \xF0\x9F\x98\x80"},
        {"\\StringFileInfo\\040904b0\\Comments", ""},
        {"\\stringfileinfo\\040904B0\\companyname", "Acme Corporation"}, // keys match without case
        {"StringFileInfo\\040904b0\\CompanyName\\", "Acme Corporation"},
        {"\\StringFileInfo\\040704b0\\CompanyName", "Acme GmbH"},
        {"\\StringFileInfo\\040704b0\\FileDescription", "Acme Ger\xC3\xA4t"},
    };
    for (const auto& s : strings) {
        SCOPED_TRACE(s.subBlock);
        // A missing string would not compare equal to "", so the Comments row passes only if the
        // entry is found and its text is empty.
        EXPECT_EQ(info->queryString(s.subBlock), s.text);
    }
    // In turn: a table that does not exist, a string only the other table has, a path that goes on
    // below a string, and an unknown top-level key. None of them may fall back to a near match.
    for (const char* missing :
         {"\\StringFileInfo\\040904e4\\CompanyName", "\\StringFileInfo\\040704b0\\ProductName",
          "\\StringFileInfo\\040904b0\\CompanyName\\More", "\\Nothing"}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(info->queryString(missing));
        EXPECT_FALSE(info->queryValue(missing));
    }

    std::optional<FixedFileInfo> fixed = info->fixedFileInfo();
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->signature, kFixedFileInfoSignature);
    EXPECT_EQ(fixed->fileVersionMS, 0x00060000u);
    EXPECT_EQ(fixed->fileVersionLS, 0x00010002u);
    EXPECT_EQ(fixed->productVersionMS, 0x00060000u);
    EXPECT_EQ(fixed->productVersionLS, 0u);
    EXPECT_EQ(info->queryValue("\\")->size(), kFixedFileInfoSize);

    // Each translation is two little-endian 16-bit numbers, language first: 0x0409 and 0x04b0 are
    // stored as 09 04 b0 04.
    const std::vector<uint8_t> translation = {0x09, 0x04, 0xb0, 0x04, 0x07, 0x04, 0xb0, 0x04};
    EXPECT_EQ(info->queryValue("\\VarFileInfo\\Translation"), translation);
    ASSERT_EQ(info->translations().size(), 2u);
    EXPECT_EQ(info->translations()[1].language, 0x0407);
    // The key is the language and then the code page, four hex digits each. This is how a caller
    // gets from a translation to the name of its string table.
    EXPECT_EQ(stringTableKey(info->translations()[0].language, info->translations()[0].codePage), "040904b0");
}

INSTANTIATE_TEST_SUITE_P(Formats, PeVersionFormatTest,
                         ::testing::Values(PeBuilder::Format::Pe32, PeBuilder::Format::Pe32Plus));

// Each resource carries its own language number as company name, so the string that comes back
// tells which resource was picked.
TEST(PeVersionTest, ChoosesAmongResourceLanguages) {
    const auto named = [](const char* company) {
        VersionResource r;
        r.stringTables = {{"040904b0", {{"CompanyName", company}}}};
        return r;
    };
    // In the last row 0x040c is added before 0x0407, yet 0x0407 is expected: "first" does not mean
    // the order of the addVersion() calls.
    const struct {
        const char* what;
        std::vector<uint16_t> languages;
        const char* chosen;
    } cases[] = {
        {"US English over others", {0x0407, 0x0409, 0x040c}, "lang 0409"},
        {"neutral over US English", {0x0409, 0x0000}, "lang 0000"},
        {"else the first", {0x040c, 0x0407}, "lang 0407"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PeBuilder builder;
        // With code page 0 the key for 0x0407 is "04070000", and its first four digits give the
        // name "lang 0407". The string table key inside stays 040904b0 for each resource, so one
        // query path fits whichever is chosen.
        for (uint16_t language : c.languages)
            builder.addVersion(named(("lang " + stringTableKey(language, 0).substr(0, 4)).c_str()), language);
        std::optional<VersionInfo> info = versionInfoFromImage(builder.build());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->queryString("\\StringFileInfo\\040904b0\\CompanyName"), c.chosen);
    }
}

TEST(PeVersionTest, PrefersVersionResourceIdOne) {
    VersionResource first;
    first.stringTables = {{"040904b0", {{"CompanyName", "id one"}}}};
    VersionResource other;
    other.stringTables = {{"040904b0", {{"CompanyName", "id two"}}}};
    PeBuilder builder;
    // Id 2 goes in first and both resources have the same language, so neither the order of adding
    // nor the language can account for id 1 winning.
    builder.addResource(pe::kTypeVersion, 2, 0x0409, test::buildVersionBlock(other));
    builder.addResource(pe::kTypeVersion, 1, 0x0409, test::buildVersionBlock(first));
    std::optional<VersionInfo> info = versionInfoFromImage(builder.build());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->queryString("\\StringFileInfo\\040904b0\\CompanyName"), "id one");
}

TEST(PeVersionTest, OptionalPartsOfTheBlock) {
    VersionResource bare;
    bare.withFixedInfo = false;
    bare.translations.clear();
    std::optional<VersionInfo> info = versionInfoFromImage(PeBuilder().addVersion(bare).build());
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->fixedFileInfo());
    // The root block exists even without fixed info, so its value is present and empty. The
    // Translation entry below is absent altogether and gives no value.
    EXPECT_EQ(info->queryValue("\\"), std::vector<uint8_t>{});
    EXPECT_TRUE(info->translations().empty());
    EXPECT_FALSE(info->queryValue("\\VarFileInfo\\Translation"));

    // Text lengths written in bytes instead of characters still give the whole text.
    VersionResource quirky = acmeResource();
    // A UTF-16 unit takes two bytes, so a byte count taken as characters is twice too large. The
    // text must still end at its terminator and not run on into the data that follows.
    quirky.textLengthInBytes = true;
    info = versionInfoFromImage(PeBuilder().addVersion(quirky).build());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->queryString("\\StringFileInfo\\040904b0\\FileDescription"), "Acme Widget");
}

TEST(PeVersionTest, UnpairedSurrogatesBecomeQuestionMarks) {
    VersionResource r;
    r.stringTables = {{"040904b0", {{"CompanyName", "AB"}}}};
    std::vector<uint8_t> block = test::buildVersionBlock(r);
    // Make the "A" of the value a lone high surrogate.
    const uint8_t value[] = {'A', 0, 'B', 0, 0, 0};
    // The pattern is "AB" in UTF-16 with its terminator. Overwriting two bytes in place keeps the
    // lengths stored in the block valid, so only the text is damaged.
    auto a = std::search(block.begin(), block.end(), std::begin(value), std::end(value));
    ASSERT_NE(a, block.end());
    // Little-endian 00 D8 is 0xD800, a high surrogate. The unit after it is 'B' and not a low
    // surrogate, so the lone half becomes "?" and the 'B' must not be swallowed with it.
    a[0] = 0x00;
    a[1] = 0xD8;
    std::optional<VersionInfo> info = parseVersionBlock(block);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->queryString("\\StringFileInfo\\040904b0\\CompanyName"), "?B");
}

TEST(PeVersionTest, FilesWithoutVersionInformation) {
    // The text passes a check for "MZ" but is only 32 bytes long, so it ends before offset 0x3C,
    // where the position of the PE header would be read.
    const std::string text = "MZ but nothing else of a PE file";
    const struct {
        const char* what;
        std::vector<uint8_t> image;
    } cases[] = {
        {"no resources", PeBuilder().build()},
        {"no resources, PE32+", PeBuilder(PeBuilder::Format::Pe32Plus).build()},
        {"resources without a version",
         PeBuilder().addResource(pe::kTypeManifest, 1, 0x0409, {'<', 'x', '/', '>'}).build()},
        {"not a PE file", std::vector<uint8_t>(text.begin(), text.end())},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(versionInfoFromImage(c.image));
    }
}

// Where the builder places the version block: the only resource, so after three directories and
// one data entry.
constexpr size_t kVersionDataEntry = pe::kResourceFileOffset + 3 * (16 + 8);
// Three directories with one entry each take 3 * 24 = 72 bytes and the data entry 16 more, so the
// block starts 88 bytes into the resource data.
constexpr size_t kVersionBlock = kVersionDataEntry + 16;

TEST(PeVersionTest, ImagesCutBeforeTheEndOfTheVersionDataHaveNone) {
    const size_t versionEnd = kVersionBlock + test::buildVersionBlock(acmeResource()).size();
    for (PeBuilder::Format format : {PeBuilder::Format::Pe32, PeBuilder::Format::Pe32Plus}) {
        const std::vector<uint8_t> image = acmeImage(format);
        // Without bytes after the version data the loop would stop before reaching a length that
        // is expected to succeed, and only the failing side would be tested.
        ASSERT_LT(versionEnd, image.size());
        // Tries every shorter length, so the cut falls once at each byte of the headers, the
        // section table, the resource directories and the block itself. The result has to flip
        // exactly at versionEnd.
        for (size_t length = 0; length < image.size(); ++length) {
            SCOPED_TRACE(length);
            // Only the section's zero padding may be missing.
            EXPECT_EQ(versionInfoFromImage(std::span(image).first(length)).has_value(), length >= versionEnd);
        }
    }
}

TEST(PeVersionTest, CorruptedFieldsAreRejectedWithoutReadingOutOfRange) {
    // This builder only supplies offsets and is never built. Its default format has to be the one
    // acmeImage() uses by default, or the patches would land in other fields.
    PeBuilder builder;
    const size_t directories = builder.dataDirectoryOffset(0);
    const size_t resourceDirectory = builder.dataDirectoryOffset(pe::kDirectoryResource);
    const size_t sections = builder.sectionTableOffset();
    // A section header is 40 bytes and the resource section is the second one. Inside the header,
    // offset 16 holds the raw size and offset 20 the raw data position.
    const size_t rsrcSection = sections + 40;
    // Some values sit right at a limit. Two data directories leave out the resource directory,
    // which has index 2. An optional header of 96 bytes ends just where the PE32 data directories
    // begin. In a directory entry the high bit marks a subdirectory, so 0x80000000 points back to
    // the root and would loop if followed freely. A block length of 6 + 4 covers the block's three
    // 16-bit header fields and only two characters of its key.
    const struct {
        const char* what;
        size_t offset;
        uint32_t value;
        bool width32;
        // True in the four rows where a size merely overshoots: the section's raw size, the data
        // size, the block length and the fixed info length. There the reader has to make do with
        // the bytes that exist. Wrong signatures, positions and counts mean no version
        // information.
        bool stillReadable;
    } cases[] = {
        {"DOS signature", 0, 0x5A4E, false, false},
        {"PE header beyond the file", 0x3C, 0x7FFFFFF0, true, false},
        {"PE header offset wraps", 0x3C, 0xFFFFFFFF, true, false},
        {"PE signature", pe::kPeHeaderOffset, 0x4550FFFF, true, false},
        {"optional header magic", pe::kOptionalHeaderOffset, 0x0107, false, false},
        {"too few data directories", directories - 4, 2, true, false},
        {"optional header too small", pe::kCoffHeaderOffset + 16, 96, false, false},
        {"section count beyond the file", pe::kCoffHeaderOffset + 2, 0xFFFF, false, false},
        {"no sections", pe::kCoffHeaderOffset + 2, 0, false, false},
        {"resource directory not in a section", resourceDirectory, 0x9000, true, false},
        {"resource section raw data beyond the file", rsrcSection + 20, 0x7FFFFF00, true, false},
        {"resource section raw size beyond the file", rsrcSection + 16, 0x10000, true,
         true}, // data all there
        {"resource directory entry count", pe::kResourceFileOffset + 14, 0xFFFF, false, false},
        {"type entry points back at the root", pe::kResourceFileOffset + 20, 0x80000000, true, false},
        {"type entry is not a directory", pe::kResourceFileOffset + 20, 0x30, true, false},
        {"language entry is a directory", pe::kResourceFileOffset + 2 * 24 + 20, 0x80000000, true, false},
        {"version data outside the sections", kVersionDataEntry, 0x50000, true, false},
        {"version data size huge", kVersionDataEntry + 4, 0xFFFFFFFF, true, true},
        {"version data size too small for a block", kVersionDataEntry + 4, 4, true, false},
        {"version block length zero", kVersionBlock, 0, false, false},
        {"version block length beyond the data", kVersionBlock, 0xFFFF, false, true},
        {"version key without terminator", kVersionBlock, 6 + 4, false, false},
        {"fixed info length huge", kVersionBlock + 2, 0xFFFF, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a fresh image, so exactly one field is wrong at a time.
        std::vector<uint8_t> image = acmeImage();
        if (c.width32)
            test::putU32(image, c.offset, c.value);
        else
            test::putU16(image, c.offset, static_cast<uint16_t>(c.value));
        std::optional<VersionInfo> info = versionInfoFromImage(image);
        // Only the presence of a result is compared. The query after it has its answer dropped,
        // since a damaged length may change which strings can be found.
        EXPECT_EQ(info.has_value(), c.stillReadable);
        if (info) // whatever is left must still be safe to query
            info->queryString("\\StringFileInfo\\040904b0\\CompanyName");
    }
}

class PeVersionFileTest : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so m_xdg is already in place when the drive
    // map is reset.
    PeVersionFileTest() { resetDriveMap(); }

    test::ScopedXdg m_xdg;
};

TEST_F(PeVersionFileTest, ReadsFilesByWindowsOrHostPath) {
    const std::string folder = m_xdg.driveC() + "/Program Files/Acme";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(
        PeBuilder(PeBuilder::Format::Pe32Plus).addVersion(acmeResource()).write(folder + "/Widget.exe"));
    // The Windows spelling differs in case from the folder and file on disk, so the lookup has to
    // ignore case even where the host file system does not.
    for (const std::string& path :
         std::vector<std::string>{"C:\\program files\\acme\\WIDGET.EXE", folder + "/Widget.exe"}) {
        SCOPED_TRACE(path);
        std::optional<VersionInfo> info = readVersionInfo(path);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->queryString("\\StringFileInfo\\040904b0\\CompanyName"), "Acme Corporation");
    }
    // A missing file, a folder and a text that is no path at all each give no result.
    EXPECT_FALSE(readVersionInfo("C:\\Program Files\\Acme\\Missing.exe"));
    EXPECT_FALSE(readVersionInfo("C:\\Program Files\\Acme"));
    EXPECT_FALSE(readVersionInfo(" System services"));
}

TEST_F(PeVersionFileTest, DoesNotWaitOnAPipe) {
    const std::string fifo = m_xdg.driveC() + "/pipe.exe";
    // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
    // plain blocking open would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(readVersionInfo("C:\\pipe.exe"));
}

} // namespace
} // namespace hv
