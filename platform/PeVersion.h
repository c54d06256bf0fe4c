#pragma once

// Version information of executables (GetFileVersionInfo and VerQueryValue stand-ins).
//
// The reader finds the RT_VERSION resource of a PE32 or PE32+ file (the headers and section table that
// PeHeaders.h reads, then the resource directory) and parses its VS_VERSIONINFO block:
// a tree of entries, each with a UTF-16 key, a value and children, aligned to 32 bits. Files come
// from anywhere and may be hostile: every offset and length is checked against what was read, and
// anything malformed reads as "no version information". Files that are not PE files have none.
//
// Choices where the file format leaves room:
// - Of several version resources the one with id 1 is taken (else the first); of its languages,
//   neutral (0) first, then US English (0x0409), else the first.
// - Texts are returned as UTF-8; an unpaired UTF-16 surrogate becomes "?".
// - A text value runs from its start to the first zero character within its entry, whatever its
//   declared length says (compilers disagree whether that length counts characters or bytes); a
//   declared length of 0 is the empty text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedFileInfoSize = 52;

// VS_FIXEDFILEINFO.
struct FixedFileInfo {
    uint32_t signature = 0;
    uint32_t structVersion = 0;
    uint32_t fileVersionMS = 0;
    uint32_t fileVersionLS = 0;
    uint32_t productVersionMS = 0;
    uint32_t productVersionLS = 0;
    uint32_t fileFlagsMask = 0;
    uint32_t fileFlags = 0;
    uint32_t fileOS = 0;
    uint32_t fileType = 0;
    uint32_t fileSubtype = 0;
    uint32_t fileDateMS = 0;
    uint32_t fileDateLS = 0;
};

struct Translation {
    uint16_t language = 0;
    uint16_t codePage = 0;
};

class VersionInfo {
public:
    struct Entry {
        std::string key;            // UTF-8
        uint16_t type = 0;          // 1 text, 0 binary
        std::vector<uint8_t> value; // the declared value bytes (cut at the entry's end)
        std::string text;           // the value read as text (see above)
        std::vector<Entry> children;
    };

    explicit VersionInfo(Entry root) : m_root(std::move(root)) {}

    // Sub-blocks are backslash-separated key paths matched without regard to ASCII case: "\" is the
    // root (its value is the VS_FIXEDFILEINFO), "\VarFileInfo\Translation" the language table,
    // "\StringFileInfo\040904b0\CompanyName" a text. Nothing when the path does not exist.
    std::optional<std::vector<uint8_t>> queryValue(std::string_view subBlock) const;
    std::optional<std::string> queryString(std::string_view subBlock) const;

    // The root's VS_FIXEDFILEINFO when it has at least 52 bytes and the right signature.
    std::optional<FixedFileInfo> fixedFileInfo() const;
    // The pairs of "\VarFileInfo\Translation", in order; empty when there is none.
    std::vector<Translation> translations() const;

    const Entry& root() const { return m_root; }

private:
    const Entry* find(std::string_view subBlock) const;

    Entry m_root;
};

// A VS_VERSIONINFO block as stored in the resource.
[[nodiscard]] std::optional<VersionInfo> parseVersionBlock(std::span<const uint8_t> block);
// The version resource of a PE image held in memory (the file's bytes).
std::optional<VersionInfo> versionInfoFromImage(std::span<const uint8_t> image);
// The version resource of a file (a Windows or host path, see Files.h). Only regular files are
// opened, and only the parts of the file the lookup needs are read.
std::optional<VersionInfo> readVersionInfo(std::string_view path);

// "%04x%04x" of a language and code page, the key of a string table ("040904b0").
std::string stringTableKey(uint16_t language, uint16_t codePage);

} // namespace hv
