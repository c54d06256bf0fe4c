/*
 * Turns performance baselines into bytes and back. Encoding writes a count and then each check
 * through one PerfArchiveWriter; decoding walks the same order with a PerfArchiveReader, whose
 * reads all go through Take, the one place that tests bounds and moves the offset. A record has no
 * length of its own, so writePerfCheck and readPerfCheck must list the same fields in the same
 * order. Decoding then tests the values and stops at the first bad record, keeping those before
 * it.
 */
#include "anomaly/PerfArchive.h"

#include "platform/ByteOrder.h"

#include <bit>
#include <cmath>
#include <ctime>

namespace hv {

namespace {

// These three values split the length prefix into its forms; Text in the writer and in the reader
// must agree on them.
constexpr uint8_t kShortLengthEscape = 0xFF;
constexpr uint16_t kWordLengthLimit = 0xFFFE;
constexpr uint16_t kLongLengthEscape = 0xFFFF;

// A window count that no run of samples reaches: one baseline update every 15 seconds takes over
// 2,000 years to count this far.
constexpr uint32_t kImpossibleWindowCount = 0xFFFFFFFF;

// Means and peaks are averages and maxima of processor percentages and thread counts.
bool possibleBaselineValue(double value) {
    // isfinite turns away NaN and both infinities, which would otherwise spread through each later
    // running mean.
    return std::isfinite(value) && value >= 0.0;
}

// True when every value of a check read from a file is one a baseline can hold.
bool possibleCheck(const CPerfCheck& check, int64_t timeLimit) {
    // Only the upper end is tested: zero, which means training has not begun, and negative starts
    // pass.
    if (check.m_trainingStart >= timeLimit) {
        return false;
    }
    for (uint32_t count : check.m_windowCount) {
        if (count == kImpossibleWindowCount) {
            return false;
        }
    }
    for (uint32_t window = 0; window < kPerfWindows; ++window) {
        for (uint32_t series = 0; series < kPerfSeries; ++series) {
            if (!possibleBaselineValue(check.m_normal[window][series]) ||
                !possibleBaselineValue(check.m_peak[window][series])) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

void PerfArchiveWriter::U16(uint16_t value) {
    appendU16(m_bytes, value);
}

void PerfArchiveWriter::U32(uint32_t value) {
    appendU32(m_bytes, value);
}

void PerfArchiveWriter::I64(int64_t value) {
    appendU64(m_bytes, static_cast<uint64_t>(value));
}

void PerfArchiveWriter::Double(double value) {
    // The bits are carried over unchanged, so a value reads back exactly as it was written.
    I64(std::bit_cast<int64_t>(value));
}

void PerfArchiveWriter::Text(std::string_view text) {
    const size_t length = text.size();
    // Length 254 is the single byte FE. 255 would look like the escape, so it becomes FF FF 00.
    // 65534 is kept out of the two-byte form and becomes FF FF FF FE FF 00 00.
    if (length < kShortLengthEscape) {
        U8(static_cast<uint8_t>(length));
    } else if (length < kWordLengthLimit) {
        U8(kShortLengthEscape);
        U16(static_cast<uint16_t>(length));
    } else {
        U8(kShortLengthEscape);
        U16(kLongLengthEscape);
        U32(static_cast<uint32_t>(length));
    }
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
}

void PerfArchiveWriter::Time(int64_t seconds) {
    U32(kPerfTimeMarker);
    I64(seconds);
}

bool PerfArchiveReader::Take(size_t count, size_t& at) {
    // Comparing with what remains, instead of adding count to the offset, cannot overflow for a
    // huge length. The failed flag makes each later read fail too, so a caller may test only at
    // the end.
    if (m_failed || count > Remaining()) {
        m_failed = true;
        return false;
    }
    at = m_offset;
    m_offset += count;
    return true;
}

bool PerfArchiveReader::U8(uint8_t& value) {
    size_t at = 0;
    if (!Take(1, at)) {
        return false;
    }
    value = m_bytes[at];
    return true;
}

bool PerfArchiveReader::U16(uint16_t& value) {
    size_t at = 0;
    if (!Take(2, at)) {
        return false;
    }
    value = readU16(m_bytes, at);
    return true;
}

bool PerfArchiveReader::U32(uint32_t& value) {
    size_t at = 0;
    if (!Take(4, at)) {
        return false;
    }
    value = readU32(m_bytes, at);
    return true;
}

bool PerfArchiveReader::I64(int64_t& value) {
    size_t at = 0;
    if (!Take(8, at)) {
        return false;
    }
    value = static_cast<int64_t>(readU64(m_bytes, at));
    return true;
}

bool PerfArchiveReader::Double(double& value) {
    int64_t bits = 0;
    if (!I64(bits)) {
        return false;
    }
    value = std::bit_cast<double>(bits);
    return true;
}

bool PerfArchiveReader::Text(std::string& text) {
    uint8_t shortLength = 0;
    if (!U8(shortLength)) {
        return false;
    }
    uint32_t length = shortLength;
    if (shortLength == kShortLengthEscape) {
        uint16_t wordLength = 0;
        if (!U16(wordLength)) {
            return false;
        }
        length = wordLength;
        // 0xFFFE introduces a wide-character text in this archive family; baselines never hold one.
        if (wordLength == kWordLengthLimit) {
            // The bytes of the prefix were there, so Take saw no failure; the flag is set by hand
            // to stop later reads.
            m_failed = true;
            return false;
        }
        // For the long form U32 overwrites the 0xFFFF in length with the real length; if it fails,
        // the text is left untouched.
        if (wordLength == kLongLengthEscape && !U32(length)) {
            return false;
        }
    }
    size_t at = 0;
    // The length is held against the remaining bytes before assign allocates, so a damaged prefix
    // cannot ask for gigabytes.
    if (!Take(length, at)) {
        return false;
    }
    text.assign(reinterpret_cast<const char*>(m_bytes.data() + at), length);
    return true;
}

bool PerfArchiveReader::Time(int64_t& seconds) {
    uint32_t first = 0;
    if (!U32(first)) {
        return false;
    }
    if (first != kPerfTimeMarker) {
        // The signed cast keeps times before 1970: FF FF FF FF is read as -1, not as 4294967295.
        seconds = static_cast<int32_t>(first);
        return true;
    }
    return I64(seconds);
}

void writePerfCheck(PerfArchiveWriter& out, const CPerfCheck& check) {
    out.Text(check.m_name);
    out.Time(check.m_trainingStart);
    for (uint32_t count : check.m_windowCount) {
        out.U32(count);
    }
    // Series is the outer loop here although the arrays are indexed by window first; swapping the
    // loops would change the file layout.
    for (uint32_t series = 0; series < kPerfSeries; ++series) {
        for (uint32_t window = 0; window < kPerfWindows; ++window) {
            out.Double(check.m_normal[window][series]);
        }
        for (uint32_t window = 0; window < kPerfWindows; ++window) {
            out.Double(check.m_peak[window][series]);
        }
    }
}

std::unique_ptr<CPerfCheck> readPerfCheck(PerfArchiveReader& in, const PerfSettings& settings) {
    // The name is empty only until the next line reads it; the settings are not in the file and
    // come from the caller.
    auto check = std::make_unique<CPerfCheck>(std::string(), settings);
    bool ok = in.Text(check->m_name) && in.Time(check->m_trainingStart);
    for (uint32_t& count : check->m_windowCount) {
        // After the first failure ok stays false and the short circuit skips the remaining reads.
        ok = ok && in.U32(count);
    }
    for (uint32_t series = 0; series < kPerfSeries; ++series) {
        for (uint32_t window = 0; window < kPerfWindows; ++window) {
            ok = ok && in.Double(check->m_normal[window][series]);
        }
        for (uint32_t window = 0; window < kPerfWindows; ++window) {
            ok = ok && in.Double(check->m_peak[window][series]);
        }
    }
    // A record cut short is dropped whole, so no half-filled check gets out.
    return ok ? std::move(check) : nullptr;
}

int64_t perfTimeLimit() {
    std::tm local{};
    // tm_year counts from 1900, so this is 1100.
    local.tm_year = 3000 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 1;
    // A negative value lets mktime work out whether daylight saving time applies.
    local.tm_isdst = -1;
    const std::time_t limit = std::mktime(&local);
    // Without a usable local time zone, UTC serves: the limit only tells damaged files apart.
    return limit == static_cast<std::time_t>(-1) ? 32503680000LL : static_cast<int64_t>(limit);
}

std::vector<uint8_t> encodePerfBaselines(std::span<const std::unique_ptr<CPerfCheck>> checks) {
    PerfArchiveWriter out;
    out.U32(static_cast<uint32_t>(checks.size()));
    for (const auto& check : checks) {
        // Each pointer is dereferenced untested, so the list must hold no null entry.
        writePerfCheck(out, *check);
    }
    return out.Bytes();
}

PerfBaselineRead decodePerfBaselines(std::span<const uint8_t> bytes, const PerfSettings& settings,
                                     int64_t timeLimit) {
    PerfBaselineRead read;
    PerfArchiveReader in(bytes);
    if (!in.U32(read.announced)) {
        read.damaged = true;
        return read;
    }
    // Checks are added as they are read, so a count larger than the bytes could hold makes no room
    // before the bytes for it are there.
    for (uint32_t i = 0; i < read.announced; ++i) {
        auto check = readPerfCheck(in, settings);
        // The null test has to come first, since possibleCheck needs a whole record.
        if (!check || !possibleCheck(*check, timeLimit)) {
            read.damaged = true;
            // Nothing marks where the next record starts, so reading on after damage could take
            // stray bytes for a check.
            break;
        }
        read.checks.push_back(std::move(check));
    }
    return read;
}

} // namespace hv
