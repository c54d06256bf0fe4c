#pragma once

// Cabinets for the skin tests: real ones made with gcab (compressed with MSZIP), and hand-built
// uncompressed ones for what gcab will not write (names that lead out of the folder, chosen dates
// and attributes, names in ISO-8859-1).

#include "support/ChildProcess.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hv::test {

struct CabinetEntry {
    std::string name; // as stored, "\" between folders
    std::string content;
    uint16_t attributes = 0x20;
    // Stored date and time.
    int year = 2024, month = 5, day = 17, hour = 10, minute = 30, second = 20;
};

inline void putLE(std::vector<uint8_t>& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// An MS-CAB file of one folder, stored without compression in one data block per file, laid out with
// explicit offsets: the 36-byte header, the 8-byte folder entry, the file entries (16 bytes and the
// zero-terminated name each), then the data blocks (8-byte header, no checksum, and the bytes).
inline std::vector<uint8_t> buildCabinet(const std::vector<CabinetEntry>& entries) {
    constexpr size_t kHeader = 36, kFolder = 8, kFileFixed = 16, kDataHeader = 8;
    size_t filesSize = 0;
    for (const auto& e : entries)
        filesSize += kFileFixed + e.name.size() + 1;
    const size_t dataStart = kHeader + kFolder + filesSize;
    size_t total = dataStart;
    for (const auto& e : entries)
        total += kDataHeader + e.content.size();

    std::vector<uint8_t> out(total, 0);
    out[0] = 'M', out[1] = 'S', out[2] = 'C', out[3] = 'F';
    putLE(out, 8, uint32_t(total), 4);              // cbCabinet
    putLE(out, 16, uint32_t(kHeader + kFolder), 4); // coffFiles
    out[24] = 3, out[25] = 1;                       // version 1.3
    putLE(out, 26, 1, 2);                           // cFolders
    putLE(out, 28, uint32_t(entries.size()), 2);    // cFiles
    putLE(out, 36, uint32_t(dataStart), 4);         // folder: coffCabStart
    putLE(out, 40, uint32_t(entries.size()), 2);    // cCFData
    putLE(out, 42, 0, 2);                           // typeCompress: none

    size_t at = kHeader + kFolder;
    uint32_t folderOffset = 0;
    for (const auto& e : entries) {
        putLE(out, at, uint32_t(e.content.size()), 4);
        putLE(out, at + 4, folderOffset, 4);
        putLE(out, at + 8, 0, 2);
        putLE(out, at + 10, uint32_t(((e.year - 1980) << 9) | (e.month << 5) | e.day), 2);
        putLE(out, at + 12, uint32_t((e.hour << 11) | (e.minute << 5) | (e.second / 2)), 2);
        putLE(out, at + 14, e.attributes, 2);
        std::copy(e.name.begin(), e.name.end(), out.begin() + ptrdiff_t(at + kFileFixed));
        at += kFileFixed + e.name.size() + 1;
        folderOffset += uint32_t(e.content.size());
    }
    for (const auto& e : entries) {
        putLE(out, at + 4, uint32_t(e.content.size()), 2); // cbData
        putLE(out, at + 6, uint32_t(e.content.size()), 2); // cbUncomp
        std::copy(e.content.begin(), e.content.end(), out.begin() + ptrdiff_t(at + kDataHeader));
        at += kDataHeader + e.content.size();
    }
    return out;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Packs files already in `workFolder` (relative names with "/" between folders) with gcab,
// MSZIP-compressed, into `cabinet`; gcab stores the names with "\".
inline void gcabPack(const std::string& workFolder, const std::string& cabinet,
                     const std::vector<std::string>& names) {
    std::vector<std::string> args = {"-c", "cd \"$1\" && shift && exec gcab -c -z \"$@\"", "gcab", workFolder,
                                     cabinet};
    args.insert(args.end(), names.begin(), names.end());
    const RunResult result = runProgram("/bin/bash", args);
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

// Writes the files into `workFolder` and packs them with gcabPack.
inline void gcabCabinet(const std::string& workFolder, const std::string& cabinet,
                        const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> names;
    for (const auto& [name, content] : files) {
        const std::filesystem::path path = std::filesystem::path(workFolder) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        names.push_back(name);
    }
    gcabPack(workFolder, cabinet, names);
}

} // namespace hv::test
