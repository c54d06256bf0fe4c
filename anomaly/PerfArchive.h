#pragma once

// The stored form of the performance baselines, "perfbsec.dat" in the data folder: a 32-bit count
// and one record per check, in the archive form of the program's baseline files (little-endian
// 32-bit integers, 8-byte IEEE doubles, length-prefixed texts, times as a marker and 64-bit seconds).
//
// Check record: the name (length prefix: one byte below 255; else 0xFF and two bytes below 0xFFFE;
// else 0xFF, 0xFFFF and four bytes), the training start (the marker 0x8000000A and 8 bytes of signed
// seconds since 1970; a first 4 bytes other than the marker are the time itself as a signed 32-bit
// value), the four window counts, then for each series normal 0-3 and peak 0-3. The rings are not
// stored.
//
// The file comes from disk and is read as outside input: every length and count is checked against
// the bytes that remain, and nothing is sized from a count before the bytes for it are there.

#include "anomaly/PerfCheck.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

inline constexpr char kPerfBaselineFile[] = "perfbsec.dat";
inline constexpr uint32_t kPerfTimeMarker = 0x8000000A;
// Larger files are not baselines this program wrote; they are rebuilt instead of read into memory.
inline constexpr uint64_t kPerfFileLimit = 64ULL << 20;

// Sequential little-endian writer of the archive form.
class PerfArchiveWriter {
public:
    void U8(uint8_t value) { m_bytes.push_back(value); }
    void U16(uint16_t value);
    void U32(uint32_t value);
    void I64(int64_t value);
    void Double(double value);
    void Text(std::string_view text);
    void Time(int64_t seconds); // always with the marker

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Sequential little-endian reader of the archive form. Every read fails, leaving the offset where it
// was, when the bytes it needs are not there; a failed reader stays failed.
class PerfArchiveReader {
public:
    explicit PerfArchiveReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    bool U8(uint8_t& value);
    bool U16(uint16_t& value);
    bool U32(uint32_t& value);
    bool I64(int64_t& value);
    bool Double(double& value);
    bool Text(std::string& text);
    bool Time(int64_t& seconds);

    size_t Remaining() const { return m_bytes.size() - m_offset; }
    size_t Offset() const { return m_offset; }

private:
    bool Take(size_t count, size_t& at);

    std::span<const uint8_t> m_bytes;
    size_t m_offset = 0;
    bool m_failed = false;
};

// One check record.
void writePerfCheck(PerfArchiveWriter& out, const CPerfCheck& check);
std::unique_ptr<CPerfCheck> readPerfCheck(PerfArchiveReader& in, const PerfSettings& settings);

// The first second of the year 3000 in local time. A training start at or after it marks a file as
// damaged.
int64_t perfTimeLimit();

// The whole file from a list of checks.
std::vector<uint8_t> encodePerfBaselines(std::span<const std::unique_ptr<CPerfCheck>> checks);

// What a baseline file held, read as far as it is whole.
struct PerfBaselineRead {
    // Every check read whole before the first damage, in file order.
    std::vector<std::unique_ptr<CPerfCheck>> checks;
    // The count the file gives, and whether the checks it announces were not all there: a record cut
    // short, a length beyond the file, or a value no baseline can hold (a training start at or after
    // the time limit; a mean or peak that is not a number, infinite or negative; a window count of
    // 2^32 - 1, which no run of samples reaches).
    uint32_t announced = 0;
    bool damaged = false;

    // The announced checks that were not kept.
    size_t dropped() const { return announced > checks.size() ? announced - checks.size() : 0; }
};

// The checks of a whole file. Bytes after the last record are ignored.
PerfBaselineRead decodePerfBaselines(std::span<const uint8_t> bytes, const PerfSettings& settings,
                                     int64_t timeLimit);

} // namespace hv
