#pragma once

// The stored form of the e-mail lists ("smbsec.dat" for the base list, "smcsec.dat" for the current
// list), little-endian throughout:
//
//   count n                          int32
//   n records, oldest first:
//     time                           uint32 0x8000000A then int64 seconds since 1970 (UTC);
//                                    an older writer's int32 seconds, without the marker, is accepted
//     kind                           uint32
//     text length                    one byte below 255; else 0xFF and uint16 below 0xFFFE;
//                                    else 0xFF, 0xFFFF and uint32
//     text                           each byte combined by exclusive-or with kMailTextScramble
//     attachment                     uint32
//
// The files come from disk and may be damaged or forged, so every field is read at an explicit offset
// with its length checked against what is left.

#include "anomaly/SmtpRecord.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hv {

inline constexpr char kMailBaseFile[] = "smbsec.dat";
inline constexpr char kMailCurrentFile[] = "smcsec.dat";

// The scrambling byte of record texts. It keeps the addresses from showing in the clear to a casual
// look at the file; it is not protection. Files written with one value read only with the same value,
// so it must never change.
inline constexpr uint8_t kMailTextScramble = 0xA7;

inline constexpr uint32_t kArchiveTimeMarker = 0x8000000A;
// Larger files are not read: no real list comes near it, and a forged one cannot exhaust memory.
inline constexpr uint64_t kMaxMailFileSize = 64ULL << 20;

std::vector<uint8_t> encodeSmtpList(const CSMTPList& list);
// The records of a stored list; nothing when the bytes end before the last record or a length prefix
// is not one the writer makes. A count of 0 or less is an empty list whatever follows; bytes after the
// last record are ignored.
std::optional<std::deque<CSMTPRecord>> decodeSmtpList(std::span<const uint8_t> bytes);

// Fills `list` from a file: a file that cannot be read leaves it empty, and so does a damaged one.
void loadSmtpList(const std::string& path, CSMTPList& list);
// Writes the list so that a reader sees either the old or the new file in full. False on failure.
bool saveSmtpList(const std::string& path, const CSMTPList& list);

} // namespace hv
