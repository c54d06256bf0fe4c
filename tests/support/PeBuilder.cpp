/*
 * Builds a PE image in memory from the inside out: version texts become nested length-prefixed
 * entries, the resources become one section, and the headers are written around it. addVersion
 * stores its block as an ordinary resource, so build has a single path for all resource types.
 * build serialises the resources first, because the section count, the image size and several
 * header fields depend on their length, then patches fields into a zero-filled buffer. Nothing is
 * cached between calls, so resources may be added after a build and the image built again.
 */
#include "support/PeBuilder.h"

#include "platform/ByteOrder.h"

#include <fstream>
#include <stdexcept>

namespace hv::test {

namespace {

constexpr size_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr size_t kSectionHeaderSize = 40;

// Rounds up to a multiple of the alignment: 0x201 becomes 0x400 for 0x200, while 0 stays 0, so an
// absent resource section takes no room.
size_t alignUp(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

void padTo4(std::vector<uint8_t>& out) {
    while (out.size() % 4)
        out.push_back(0);
}

// UTF-8 to UTF-16LE code units, without a terminator. Input is trusted test text.
std::vector<uint16_t> toUtf16(const std::string& text) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t extra = 0;
        if (c >= 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        }
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2 and ends as 0x20AC. The
        // bound on i + k stops a sequence cut off by the end of the text from reading past it.
        for (size_t k = 1; k <= extra && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += 1 + extra;
        if (cp >= 0x10000) {
            // Beyond the 16-bit range a code point takes two units: 0x1F600 leaves 0xF600, which
            // splits into 0xD83D and 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(cp));
        }
    }
    return out;
}

void appendUtf16z(std::vector<uint8_t>& out, const std::string& text) {
    for (uint16_t unit : toUtf16(text))
        appendU16(out, unit);
    appendU16(out, 0);
}

// One VS_VERSIONINFO entry: length, value length, type, key, padding, value, padding, children.
std::vector<uint8_t> entry(const std::string& key, uint16_t type, uint16_t valueLength,
                           const std::vector<uint8_t>& value,
                           const std::vector<std::vector<uint8_t>>& children) {
    // Reserves the three 16-bit header fields, which are filled in at the end because the total
    // length is known only once the children are in.
    std::vector<uint8_t> out(6, 0);
    appendUtf16z(out, key);
    padTo4(out);
    out.insert(out.end(), value.begin(), value.end());
    for (const std::vector<uint8_t>& child : children) {
        // Padding goes before a child, not after it, so the entry's length does not count padding
        // behind its last child. Padding is measured from this entry's own start; it stays right
        // after nesting because every child begins at a multiple of 4 in its parent.
        padTo4(out);
        out.insert(out.end(), child.begin(), child.end());
    }
    // The length covers header, key, value and children, and has only 16 bits, so a whole entry
    // must stay below 64 KiB.
    out[0] = static_cast<uint8_t>(out.size());
    out[1] = static_cast<uint8_t>(out.size() >> 8);
    out[2] = static_cast<uint8_t>(valueLength);
    out[3] = static_cast<uint8_t>(valueLength >> 8);
    out[4] = static_cast<uint8_t>(type);
    out[5] = static_cast<uint8_t>(type >> 8);
    return out;
}

std::vector<uint8_t> fixedInfo(const VersionResource& r) {
    std::vector<uint8_t> out;
    const auto ms = [](const std::array<uint16_t, 4>& v) { return (uint32_t{v[0]} << 16) | v[1]; };
    const auto ls = [](const std::array<uint16_t, 4>& v) { return (uint32_t{v[2]} << 16) | v[3]; };
    for (uint32_t v : {0xFEEF04BDu, 0x00010000u, ms(r.fileVersion), ls(r.fileVersion), ms(r.productVersion),
                       ls(r.productVersion), 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u})
        appendU32(out, v);
    return out;
}

std::vector<uint8_t> stringEntry(const std::string& name, const std::string& text, bool lengthInBytes) {
    std::vector<uint8_t> value;
    appendUtf16z(value, text);
    // The terminator is counted: "ab" takes 6 bytes, so the length field holds 3, or 6 when
    // lengths are in bytes.
    const size_t characters = value.size() / 2;
    return entry(name, 1, static_cast<uint16_t>(lengthInBytes ? value.size() : characters), value, {});
}

} // namespace

std::vector<uint8_t> buildVersionBlock(const VersionResource& r) {
    std::vector<std::vector<uint8_t>> children;
    if (!r.stringTables.empty()) {
        std::vector<std::vector<uint8_t>> tables;
        for (const VersionStrings& table : r.stringTables) {
            std::vector<std::vector<uint8_t>> strings;
            for (const auto& [name, text] : table.values)
                strings.push_back(stringEntry(name, text, r.textLengthInBytes));
            tables.push_back(entry(table.key, 1, 0, {}, strings));
        }
        children.push_back(entry("StringFileInfo", 1, 0, {}, tables));
    }
    if (!r.translations.empty()) {
        std::vector<uint8_t> pairs;
        for (const auto& [language, codePage] : r.translations) {
            appendU16(pairs, language);
            appendU16(pairs, codePage);
        }
        const auto size = static_cast<uint16_t>(pairs.size());
        // All pairs share one Translation value of 4 bytes each, so two translations give a value
        // length of 8.
        children.push_back(entry("VarFileInfo", 1, 0, {}, {entry("Translation", 0, size, pairs, {})}));
    }
    // Without fixed information the root entry has value length 0 and its children follow the
    // padded key directly.
    const std::vector<uint8_t> fixed = r.withFixedInfo ? fixedInfo(r) : std::vector<uint8_t>{};
    return entry("VS_VERSION_INFO", 0, static_cast<uint16_t>(fixed.size()), fixed, children);
}

PeBuilder& PeBuilder::addResource(uint16_t type, uint16_t id, uint16_t language, std::vector<uint8_t> data) {
    // Indexing creates the missing levels, so a type or id in the map always has at least one
    // language below it.
    m_resources[type][id][language] = std::move(data);
    return *this;
}

PeBuilder& PeBuilder::addVersion(const VersionResource& resource, uint16_t language) {
    return addResource(pe::kTypeVersion, 1, language, buildVersionBlock(resource));
}

size_t PeBuilder::dataDirectoryOffset(size_t index) const {
    // The fields before the directories take 96 bytes in PE32 and 112 in PE32+, so the resource
    // entry (index 2) lies at 0x108 or 0x118.
    return pe::kOptionalHeaderOffset + (m_format == Format::Pe32 ? 96 : 112) + index * 8;
}

size_t PeBuilder::sectionTableOffset() const {
    // The optional header ends after sixteen 8-byte directories: 96 + 128 = 224, or 112 + 128 =
    // 240. build stores the same sizes in the COFF header, and the two must agree for readers to
    // find the sections.
    return pe::kOptionalHeaderOffset + (m_format == Format::Pe32 ? 224 : 240);
}

// Directories first (root, then every type's, then every id's), then the data entries, then the data.
std::vector<uint8_t> PeBuilder::buildResourceSection() const {
    // Sizes are summed before anything is written because the entries point forward. A single
    // resource needs three directories of 24 bytes, 72 in all, and one 16-byte data entry, so its
    // data starts at 88.
    size_t directoriesSize = 16 + 8 * m_resources.size();
    size_t leafCount = 0;
    for (const auto& [type, ids] : m_resources) {
        directoriesSize += 16 + 8 * ids.size();
        for (const auto& [id, languages] : ids) {
            directoriesSize += 16 + 8 * languages.size();
            leafCount += languages.size();
        }
    }
    std::vector<uint8_t> out;
    std::vector<uint8_t> dataEntries;
    std::vector<uint8_t> data;
    const size_t dataStart = directoriesSize + 16 * leafCount;
    const auto directoryHeader = [&out](size_t idCount) {
        // Twelve zero bytes and a zero count of named entries come before the count of numeric
        // ids, 16 bytes in all.
        for (int i = 0; i < 3; ++i)
            appendU32(out, 0);
        appendU16(out, 0);
        appendU16(out, static_cast<uint16_t>(idCount));
    };
    // Each directory's entries point at the directories that follow in breadth-first order.
    size_t nextDirectory = 16 + 8 * m_resources.size();
    directoryHeader(m_resources.size());
    for (const auto& [type, ids] : m_resources) {
        appendU32(out, type);
        // The high bit marks an offset to another directory, counted from the section's start.
        // With two types of one id each, the root takes 32 bytes, the type directories lie at 32
        // and 56, and nextDirectory ends at 80, where the id directories begin.
        appendU32(out, 0x80000000u | static_cast<uint32_t>(nextDirectory));
        nextDirectory += 16 + 8 * ids.size();
    }
    // nextDirectory carries on from the loop above. All three passes must walk the maps in the
    // same order, or the offsets would point at the wrong directories.
    for (const auto& [type, ids] : m_resources) {
        directoryHeader(ids.size());
        for (const auto& [id, languages] : ids) {
            appendU32(out, id);
            appendU32(out, 0x80000000u | static_cast<uint32_t>(nextDirectory));
            nextDirectory += 16 + 8 * languages.size();
        }
    }
    for (const auto& [type, ids] : m_resources) {
        for (const auto& [id, languages] : ids) {
            directoryHeader(languages.size());
            for (const auto& [language, bytes] : languages) {
                appendU32(out, language);
                // With the high bit clear this offset leads to a data entry. The entries gather in
                // their own buffer, whose current size gives the position of the next one.
                appendU32(out, static_cast<uint32_t>(directoriesSize + dataEntries.size()));
                // Unlike the offsets in the directories, a data entry holds an address relative to
                // the image, hence the added kResourceRva.
                appendU32(dataEntries, static_cast<uint32_t>(pe::kResourceRva + dataStart + data.size()));
                appendU32(dataEntries, static_cast<uint32_t>(bytes.size()));
                appendU32(dataEntries, 0);
                appendU32(dataEntries, 0);
                data.insert(data.end(), bytes.begin(), bytes.end());
                // The padding is left out of the size recorded above. dataStart is itself a
                // multiple of 8, so each resource begins on an 8-byte boundary.
                while (data.size() % 8)
                    data.push_back(0);
            }
        }
    }
    out.insert(out.end(), dataEntries.begin(), dataEntries.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> PeBuilder::build() const {
    const bool pe32 = m_format == Format::Pe32;
    const std::vector<uint8_t> resources =
        m_resources.empty() ? std::vector<uint8_t>{} : buildResourceSection();
    const uint16_t sectionCount = resources.empty() ? 1 : 2;
    const size_t resourceRawSize = alignUp(resources.size(), kFileAlignment);
    // Sizes in memory and in the file round differently: 0x300 resource bytes take 0x400 in the
    // file but a whole 0x1000 in memory, giving 0x3000. Without resources the image ends at
    // 0x2000, right after the page of .text.
    const uint32_t imageSize =
        pe::kResourceRva + static_cast<uint32_t>(alignUp(resources.size(), kSectionAlignment));

    // Fields not set below rely on this zero fill, among them the checksum and the last two bytes
    // of the PE signature.
    std::vector<uint8_t> image(pe::kResourceFileOffset + resourceRawSize, 0);
    image[0] = 'M';
    image[1] = 'Z';
    putU32(image, 0x3C, pe::kPeHeaderOffset);
    image[pe::kPeHeaderOffset] = 'P';
    image[pe::kPeHeaderOffset + 1] = 'E';

    const size_t coff = pe::kCoffHeaderOffset;
    putU16(image, coff, pe32 ? 0x014C : 0x8664);
    putU16(image, coff + 2, sectionCount);
    putU16(image, coff + 16, pe32 ? 224 : 240);
    putU16(image, coff + 18, pe32 ? 0x0102 : 0x0022);

    const size_t opt = pe::kOptionalHeaderOffset;
    putU16(image, opt, pe32 ? 0x10B : 0x20B);
    putU32(image, opt + 4, static_cast<uint32_t>(kFileAlignment));  // size of code
    putU32(image, opt + 8, static_cast<uint32_t>(resourceRawSize)); // size of initialised data
    putU32(image, opt + 16, pe::kTextRva);                          // entry point
    putU32(image, opt + 20, pe::kTextRva);                          // base of code
    // PE32 has a 32-bit image base at offset 28; PE32+ has a 64-bit one at 24, written here as its
    // low and high halves.
    if (pe32)
        putU32(image, opt + 28, 0x00400000);
    else
        putU32(image, opt + 24, 0x40000000), putU32(image, opt + 28, 0x1); // image base 0x140000000
    putU32(image, opt + 32, kSectionAlignment);
    putU32(image, opt + 36, static_cast<uint32_t>(kFileAlignment));
    putU16(image, opt + 40, 6); // operating system version
    putU16(image, opt + 48, 6); // subsystem version
    putU32(image, opt + 56, imageSize);
    putU32(image, opt + 60, static_cast<uint32_t>(pe::kHeadersSize));
    putU16(image, opt + 68, 3); // console subsystem
    const size_t sizes = opt + 72;
    // The four stack and heap sizes are 8 bytes wide in PE32+, where the upper halves stay zero.
    const size_t sizeWidth = pe32 ? 4 : 8;
    putU32(image, sizes, 0x100000);
    putU32(image, sizes + sizeWidth, 0x1000);
    putU32(image, sizes + 2 * sizeWidth, 0x100000);
    putU32(image, sizes + 3 * sizeWidth, 0x1000);
    // The count is the last field before the directories, so stepping back 4 bytes from the first
    // one finds it in both formats.
    putU32(image, dataDirectoryOffset(0) - 4, 16); // number of data directories
    if (!resources.empty()) {
        putU32(image, dataDirectoryOffset(pe::kDirectoryResource), pe::kResourceRva);
        putU32(image, dataDirectoryOffset(pe::kDirectoryResource) + 4,
               static_cast<uint32_t>(resources.size()));
    }

    const auto section = [&image](size_t at, const char* name, uint32_t virtualSize, uint32_t rva,
                                  size_t rawSize, size_t rawOffset, uint32_t characteristics) {
        // A name of eight characters fills the field without a terminator; shorter ones are ended
        // by the zero fill.
        for (size_t i = 0; name[i] && i < 8; ++i)
            image[at + i] = static_cast<uint8_t>(name[i]);
        putU32(image, at + 8, virtualSize);
        putU32(image, at + 12, rva);
        putU32(image, at + 16, static_cast<uint32_t>(rawSize));
        putU32(image, at + 20, static_cast<uint32_t>(rawOffset));
        putU32(image, at + 36, characteristics);
    };
    // The virtual size is the single instruction byte, while the raw size is a full file alignment
    // unit, from 0x200 up to the resource data at 0x400.
    section(sectionTableOffset(), ".text", 1, pe::kTextRva, kFileAlignment, pe::kHeadersSize, 0x60000020);
    image[pe::kHeadersSize] = 0xC3; // ret
    if (!resources.empty()) {
        section(sectionTableOffset() + kSectionHeaderSize, ".rsrc", static_cast<uint32_t>(resources.size()),
                pe::kResourceRva, resourceRawSize, pe::kResourceFileOffset, 0x40000040);
        std::copy(resources.begin(), resources.end(), image.begin() + pe::kResourceFileOffset);
    }
    return image;
}

bool PeBuilder::write(const std::string& path) const {
    const std::vector<uint8_t> image = build();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Flushing brings out errors of buffered data while they can still be returned. A file that
    // did not open also ends up here as false.
    return static_cast<bool>(out.flush());
}

namespace {

// A patch beyond the image throws, so that a test with a wrong offset fails instead of writing past it.
void checkPatch(const std::vector<uint8_t>& image, size_t offset, size_t size) {
    // The first test keeps the subtraction from wrapping. In an image of 0x400 bytes, a 4-byte
    // patch at 0x3FE finds only 2 bytes left and throws.
    if (offset > image.size() || size > image.size() - offset)
        throw std::out_of_range("patch beyond the image");
}

} // namespace

void putU16(std::vector<uint8_t>& image, size_t offset, uint16_t value) {
    checkPatch(image, offset, 2);
    writeU16(image, offset, value);
}

void putU32(std::vector<uint8_t>& image, size_t offset, uint32_t value) {
    checkPatch(image, offset, 4);
    writeU32(image, offset, value);
}

} // namespace hv::test
