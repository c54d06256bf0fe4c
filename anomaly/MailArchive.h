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
// with its length checked against what is left. Damage costs only what follows it: the records read
// whole before it are kept.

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

// What a stored list held, read as far as it is whole.
struct SmtpListRead {
    // Every record read whole before the first damage, oldest first.
    std::deque<CSMTPRecord> records;
    // The count the file gives (0 when it gives 0 or less) and whether the records it announces were
    // not all there: bytes that end early, a length prefix the writer never makes, or a value no
    // record can hold (a kind other than message, recipient and reset, an attachment mark other than
    // 0 and 1).
    uint32_t announced = 0;
    bool damaged = false;

    // The announced records that were not kept.
    size_t dropped() const { return announced > records.size() ? announced - records.size() : 0; }
};

std::vector<uint8_t> encodeSmtpList(const CSMTPList& list);
// The records of a stored list. A count of 0 or less is an empty list whatever follows; bytes after
// the last record are ignored.
SmtpListRead decodeSmtpList(std::span<const uint8_t> bytes);

// What a load found in a file.
struct SmtpListLoad {
    bool found = false; // the file could be read
    bool damaged = false;
    size_t kept = 0;
    size_t dropped = 0;
};

// Fills `list` from a file: a file that cannot be read leaves it empty (a trace line names it and why,
// unless it is missing); a damaged one leaves the records read whole before the damage, and a trace
// line names the file and how many records were kept and dropped.
SmtpListLoad loadSmtpList(const std::string& path, CSMTPList& list);
// Writes the list so that a reader sees either the old or the new file in full, readable by its owner
// alone: the records name the user's correspondents. False on failure.
[[nodiscard]] bool saveSmtpList(const std::string& path, const CSMTPList& list);

} // namespace hv
