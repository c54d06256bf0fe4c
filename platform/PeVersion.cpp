/*
 * Finds the version resource of a PE image and answers queries on it. A file or memory image
 * becomes a ByteSource; findVersionResource walks the resource tree by type, id and language and
 * copies out the raw block, which parseEntry turns into a tree of entries held by VersionInfo.
 * Queries then walk that tree by key and need neither the file nor the image. Resource addresses
 * are RVAs, so reads in the resource tree first go through mapRva to become file offsets. Missing
 * or malformed headers and resources give an empty result, while damage deeper in the block just
 * cuts the tree short.
 */
#include "platform/PeVersion.h"

#include "platform/AsciiCase.h"
#include "platform/ByteOrder.h"
#include "platform/Files.h"
#include "platform/PeHeaders.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {

namespace {

constexpr uint16_t kResourceTypeVersion = 16;
constexpr uint16_t kVersionResourceId = 1;
constexpr uint32_t kHighBit = 0x80000000u;
constexpr size_t kMaxVersionBlock = 0xFFFF; // an entry's length is a 16-bit field
constexpr int kMaxDepth = 8;                // real blocks are three levels deep

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8. Offsets count from the start of the
// whole block, not of the entry, so nested entries align correctly.
size_t align4(size_t offset) {
    return (offset + 3) & ~size_t{3};
}

// ---- UTF-16 --------------------------------------------------------------------------------------

void appendUtf8(std::string& out, uint32_t cp) {
    // Expects a code point that is no surrogate and at most 0x10FFFF; decodeUtf16 sees to both.
    // For example, 0x20AC takes the three-byte branch and gives E2 82 AC.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes UTF-16LE from `begin` up to the first zero character or `end`. `terminated` tells whether a
// zero character was found; `next` is the offset after it (or `end`).
std::string decodeUtf16(std::span<const uint8_t> b, size_t begin, size_t end, bool* terminated,
                        size_t* next) {
    std::string out;
    size_t pos = begin;
    bool found = false;
    // Needs two whole bytes, so an odd byte at the end is ignored.
    while (pos + 2 <= end) {
        const uint16_t unit = readU16(b, pos);
        pos += 2;
        if (unit == 0) {
            found = true;
            break;
        }
        if (unit >= 0xD800 && unit < 0xDC00 && pos + 2 <= end) {
            const uint16_t low = readU16(b, pos);
            // If the second unit is no low surrogate, pos stays put and that unit is decoded by
            // itself in the next round. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            if (low >= 0xDC00 && low < 0xE000) {
                pos += 2;
                appendUtf8(out, 0x10000 + ((unit - 0xD800u) << 10) + (low - 0xDC00u));
                continue;
            }
        }
        // An unpaired surrogate has no valid UTF-8 form.
        if (unit >= 0xD800 && unit < 0xE000)
            out += '?';
        else
            appendUtf8(out, unit);
    }
    if (terminated)
        *terminated = found;
    if (next)
        *next = found ? pos : end;
    return out;
}

// ---- VS_VERSIONINFO -----------------------------------------------------------------------------

// Parses the entry at `offset` that must end by `limit`; its length is returned in `length`.
std::optional<VersionInfo::Entry> parseEntry(std::span<const uint8_t> b, size_t offset, size_t limit,
                                             int depth, size_t* length) {
    // An entry starts with three 16-bit fields: its length, its value's length and its type. The
    // key follows them.
    if (offset + 6 > limit)
        return std::nullopt;
    const size_t declared = readU16(b, offset);
    // Besides rejecting a cut header, the minimum of 6 makes the sibling loop below advance on
    // each pass, so a zero length cannot make it spin.
    if (declared < 6)
        return std::nullopt;
    const size_t end = std::min(offset + declared, limit);
    const size_t valueLength = readU16(b, offset + 2);
    VersionInfo::Entry entry;
    entry.type = readU16(b, offset + 4);
    bool terminated = false;
    size_t keyEnd = 0;
    entry.key = decodeUtf16(b, offset + 6, end, &terminated, &keyEnd);
    // The value's position depends on where the key ends. In a nested entry this failure ends the
    // parent's child list but keeps the siblings already parsed.
    if (!terminated)
        return std::nullopt;
    // Alignment can step past the end of the entry; the clamp keeps the iterator range below from
    // running backwards.
    const size_t valueStart = std::min(align4(keyEnd), end);
    // Type 1 marks text, whose length counts 16-bit characters: a length of 5 means 10 bytes.
    // Other types count bytes.
    const size_t valueBytes = entry.type == 1 ? valueLength * 2 : valueLength;
    const size_t valueEnd = std::min(valueStart + valueBytes, end);
    entry.value.assign(b.begin() + valueStart, b.begin() + valueEnd);
    // Decoding stops at a zero character or the end of the entry, not at valueEnd, so the text
    // does not depend on the exact length given.
    if (valueLength > 0)
        entry.text = decodeUtf16(b, valueStart, end, nullptr, nullptr);
    // Uses the unclamped length: a value said to run past the entry puts child beyond end, and no
    // children are read.
    size_t child = align4(valueStart + valueBytes);
    // The depth limit bounds the recursion on crafted nesting; an entry at the limit keeps its key
    // and value but gets no children.
    while (depth < kMaxDepth && child + 6 <= end) {
        size_t childLength = 0;
        std::optional<VersionInfo::Entry> parsed = parseEntry(b, child, end, depth + 1, &childLength);
        if (!parsed)
            break;
        entry.children.push_back(std::move(*parsed));
        child = align4(child + childLength);
    }
    *length = declared;
    // The length handed back is the declared one, not the clamped one. If it overshoots the
    // parent, the parent's loop ends.
    return entry;
}

// ---- PE image -----------------------------------------------------------------------------------

// An image in a file, read in parts.
class FileSource final : public ByteSource {
public:
    // Borrows the descriptor: the caller keeps it open while the source is in use and closes it
    // afterwards.
    FileSource(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    uint64_t size() const override { return m_size; }
    bool read(uint64_t offset, std::span<uint8_t> out) const override {
        if (offset > m_size || out.size() > m_size - offset)
            return false;
        size_t done = 0;
        // pread may deliver fewer bytes than asked for, so the loop goes on until the span is
        // full. A result of zero means the file has shrunk since its size was taken, and counts as
        // failure.
        while (done < out.size()) {
            const ssize_t n =
                pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_fd;
    uint64_t m_size;
};

struct ImageLayout {
    uint32_t resourceRva = 0;
    std::vector<PeSection> sections;
};

std::optional<ImageLayout> readLayout(const ByteSource& src) {
    const std::optional<PeHeaders> headers = readPeHeaders(src);
    if (!headers)
        return std::nullopt;
    const std::optional<PeDataDirectory> resources = headers->directory(kPeDirectoryResource);
    if (!resources || resources->address == 0)
        return std::nullopt;
    std::optional<std::vector<PeSection>> sections = readPeSections(src, *headers);
    if (!sections)
        return std::nullopt;
    return ImageLayout{resources->address, std::move(*sections)};
}

// The file offset of an RVA and how many bytes of raw data follow it in its section.
std::optional<std::pair<uint64_t, uint64_t>> mapRva(const ImageLayout& layout, uint64_t rva) {
    // Tests against the raw size, because the part of a section beyond it has no bytes in the
    // file. With address 0x3000, raw size 0x800 and raw offset 0x1A00, RVA 0x3010 maps to offset
    // 0x1A10 with 0x7F0 bytes left.
    for (const PeSection& s : layout.sections) {
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize) {
            const uint64_t delta = rva - s.virtualAddress;
            return std::make_pair(uint64_t{s.rawOffset} + delta, uint64_t{s.rawSize} - delta);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> readRva(const ByteSource& src, const ImageLayout& layout, uint64_t rva,
                                            size_t count) {
    auto mapped = mapRva(layout, rva);
    // The range has to fit in one section, since sections adjacent in memory need not be adjacent
    // in the file.
    if (!mapped || mapped->second < count)
        return std::nullopt;
    return src.bytes(mapped->first, count);
}

// One 8-byte entry of a resource directory. The high bit of each word is a flag, and the other
// bits of target are an offset from the start of the resource tree: 0x80000018 means a
// subdirectory at 0x18.
struct DirectoryEntry {
    uint32_t name = 0;
    uint32_t target = 0;
    bool named() const { return (name & kHighBit) != 0; }
    uint16_t id() const { return static_cast<uint16_t>(name); }
    bool isDirectory() const { return (target & kHighBit) != 0; }
    uint32_t offset() const { return target & ~kHighBit; }
};

// Reads the 16-byte directory header, whose last two fields count the named and the numbered
// entries, then the entries behind it. A directory that cannot be read in full comes back empty,
// so callers treat it like one without entries.
std::vector<DirectoryEntry> readDirectory(const ByteSource& src, const ImageLayout& layout, uint32_t offset) {
    const uint64_t rva = uint64_t{layout.resourceRva} + offset;
    std::optional<std::vector<uint8_t>> head = readRva(src, layout, rva, 16);
    if (!head)
        return {};
    const size_t count = size_t{readU16(*head, 12)} + readU16(*head, 14);
    std::optional<std::vector<uint8_t>> raw = readRva(src, layout, rva + 16, count * 8);
    if (!raw)
        return {};
    std::vector<DirectoryEntry> entries;
    for (size_t i = 0; i < count; ++i)
        entries.push_back({readU32(*raw, i * 8), readU32(*raw, i * 8 + 4)});
    return entries;
}

// The first entry with one of the preferred ids (in order of preference), else the first entry.
std::optional<DirectoryEntry> pick(const std::vector<DirectoryEntry>& entries,
                                   std::initializer_list<int> preferred) {
    // The ids form the outer loop, so their order decides rather than the order in the table.
    for (int id : preferred)
        for (const DirectoryEntry& e : entries)
            if (!e.named() && e.id() == id)
                return e;
    if (entries.empty())
        return std::nullopt;
    return entries.front();
}

std::optional<std::vector<uint8_t>> findVersionResource(const ByteSource& src) {
    std::optional<ImageLayout> layout = readLayout(src);
    if (!layout)
        return std::nullopt;
    std::optional<DirectoryEntry> type;
    // The type must match exactly; falling back to the first entry, as pick does below, would
    // return some other kind of resource.
    for (const DirectoryEntry& e : readDirectory(src, *layout, 0))
        if (!e.named() && e.id() == kResourceTypeVersion) {
            type = e;
            break;
        }
    if (!type || !type->isDirectory())
        return std::nullopt;
    std::optional<DirectoryEntry> name =
        pick(readDirectory(src, *layout, type->offset()), {kVersionResourceId});
    if (!name || !name->isDirectory())
        return std::nullopt;
    // With languages 0x0407 and 0x0409 this takes 0x0409; with 0x0407 alone it takes that one.
    std::optional<DirectoryEntry> language = pick(readDirectory(src, *layout, name->offset()), {0, 0x0409});
    if (!language || language->isDirectory())
        return std::nullopt;
    std::optional<std::vector<uint8_t>> data =
        readRva(src, *layout, uint64_t{layout->resourceRva} + language->offset(), 16);
    if (!data)
        return std::nullopt;
    // Unlike the offsets in the tree, this address is an RVA of the image, so resourceRva is not
    // added.
    const uint32_t dataRva = readU32(*data, 0);
    const uint32_t dataSize = readU32(*data, 4);
    auto mapped = mapRva(*layout, dataRva);
    if (!mapped)
        return std::nullopt;
    // An oversized length is cut to what the section holds, and parseEntry then clamps the entries
    // to the shortened block.
    const uint64_t count = std::min<uint64_t>({dataSize, mapped->second, kMaxVersionBlock});
    return src.bytes(mapped->first, static_cast<size_t>(count));
}

std::optional<VersionInfo> versionInfoFrom(const ByteSource& src) {
    std::optional<std::vector<uint8_t>> block = findVersionResource(src);
    if (!block)
        return std::nullopt;
    return parseVersionBlock(*block);
}

// Empty parts are skipped, so leading, doubled and trailing backslashes make no difference. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> splitSubBlock(std::string_view subBlock) {
    std::vector<std::string_view> parts;
    while (!subBlock.empty()) {
        const size_t slash = subBlock.find('\\');
        const std::string_view part = subBlock.substr(0, slash);
        if (!part.empty())
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        subBlock.remove_prefix(slash + 1);
    }
    return parts;
}

} // namespace

// An empty path or "\" gives the root, and the first of several children with equal keys wins. The
// pointer leads into this object's tree and must not outlive it.
const VersionInfo::Entry* VersionInfo::find(std::string_view subBlock) const {
    const Entry* entry = &m_root;
    for (std::string_view part : splitSubBlock(subBlock)) {
        const Entry* next = nullptr;
        for (const Entry& child : entry->children)
            if (equalsIgnoreCase(child.key, part)) {
                next = &child;
                break;
            }
        if (!next)
            return nullptr;
        entry = next;
    }
    return entry;
}

std::optional<std::vector<uint8_t>> VersionInfo::queryValue(std::string_view subBlock) const {
    const Entry* entry = find(subBlock);
    // An entry without a value yields an empty vector; nullopt means that the path does not exist.
    return entry ? std::optional(entry->value) : std::nullopt;
}

std::optional<std::string> VersionInfo::queryString(std::string_view subBlock) const {
    const Entry* entry = find(subBlock);
    return entry ? std::optional(entry->text) : std::nullopt;
}

std::optional<FixedFileInfo> VersionInfo::fixedFileInfo() const {
    const std::vector<uint8_t>& v = m_root.value;
    if (v.size() < kFixedFileInfoSize || readU32(v, 0) != kFixedFileInfoSignature)
        return std::nullopt;
    uint32_t f[13];
    for (size_t i = 0; i < 13; ++i)
        f[i] = readU32(v, i * 4);
    // The fields are filled by position, so the member order of FixedFileInfo has to match their
    // order in the block.
    return FixedFileInfo{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]};
}

std::vector<Translation> VersionInfo::translations() const {
    std::vector<Translation> out;
    const Entry* entry = find("\\VarFileInfo\\Translation");
    if (!entry)
        return out;
    // The bytes 09 04 B0 04 give {0x0409, 0x04B0}; a remainder shorter than four bytes is ignored.
    for (size_t at = 0; at + 4 <= entry->value.size(); at += 4)
        out.push_back({readU16(entry->value, at), readU16(entry->value, at + 2)});
    return out;
}

std::optional<VersionInfo> parseVersionBlock(std::span<const uint8_t> block) {
    size_t length = 0;
    std::optional<VersionInfo::Entry> root =
        parseEntry(block, 0, std::min(block.size(), kMaxVersionBlock), 0, &length);
    if (!root)
        return std::nullopt;
    return VersionInfo(std::move(*root));
}

std::optional<VersionInfo> versionInfoFromImage(std::span<const uint8_t> image) {
    return versionInfoFrom(MemorySource(image));
}

std::optional<VersionInfo> readVersionInfo(std::string_view path) {
    const std::string host = toHostPath(path);
    if (host.empty())
        return std::nullopt;
    // Non-blocking, so that a name that turned into a FIFO after the check cannot hang the caller.
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<VersionInfo> info;
    // Checks the opened descriptor rather than the path, so type and size belong to the file that
    // is read. The size then bounds the reads in FileSource.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        info = versionInfoFrom(FileSource(fd, static_cast<uint64_t>(st.st_size)));
    // By now info owns copies of what it needs, and the temporary FileSource is gone.
    close(fd);
    return info;
}

std::string stringTableKey(uint16_t language, uint16_t codePage) {
    char buffer[16];
    // Four digits per number with leading zeros: 0x0409 and 0x04B0 give "040904b0". The case of
    // the digits does not matter to find.
    std::snprintf(buffer, sizeof buffer, "%04x%04x", language, codePage);
    return buffer;
}

} // namespace hv
