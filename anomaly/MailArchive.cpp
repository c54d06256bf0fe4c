/*
 * Turns an e-mail list into bytes and back, and moves those bytes to and from disk. Saving encodes
 * the count and then each record with putRecord; loading pulls the same fields in the same order
 * through one Reader, whose offset is the state the read helpers share. A helper that fails
 * returns an empty optional, and readRecord passes it on, so a record is either whole or absent. A
 * change to the field order or to the length prefixes must be made on both the writing and the
 * reading side.
 */
#include "anomaly/MailArchive.h"

#include "platform/ByteOrder.h"
#include "platform/Diagnostics.h"
#include "platform/Files.h"

namespace hv {

namespace {

constexpr uint8_t kLengthEscape = 0xFF;
constexpr uint16_t kWideLengthEscape = 0xFFFF;
constexpr uint32_t kShortLengthLimit = 0xFF;
constexpr uint32_t kMediumLengthLimit = 0xFFFE;

void putU8(std::vector<uint8_t>& out, uint8_t value) {
    out.push_back(value);
}

// 0xFF cannot be a one-byte length because it announces the longer forms. A length of 254 is the
// byte FE, 255 becomes FF FF 00, and 65,534 becomes FF FF FF followed by FE FF 00 00.
void putLength(std::vector<uint8_t>& out, size_t length) {
    if (length < kShortLengthLimit) {
        putU8(out, uint8_t(length));
        return;
    }
    putU8(out, kLengthEscape);
    if (length < kMediumLengthLimit) {
        appendU16(out, uint16_t(length));
        return;
    }
    appendU16(out, kWideLengthEscape);
    appendU32(out, uint32_t(length));
}

void putRecord(std::vector<uint8_t>& out, const CSMTPRecord& record) {
    appendU32(out, kArchiveTimeMarker);
    appendU64(out, uint64_t(record.m_time));
    appendU32(out, record.m_kind);
    putLength(out, record.m_text.size());
    // Exclusive-or undoes itself, so Reader::text recovers the text with the same constant: 'A'
    // (0x41) is stored as 0xE6, and 0xE6 gives 0x41 again.
    for (char c : record.m_text)
        putU8(out, uint8_t(c) ^ kMailTextScramble);
    appendU32(out, record.m_attachment);
}

// Reads fields at a moving offset; any read past the end fails and leaves the reader failed.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    // Cannot wrap below zero: take and text compare with this value before they move the offset,
    // so the offset never passes the end.
    size_t left() const { return m_bytes.size() - m_offset; }

    std::optional<uint8_t> u8() {
        const auto at = take(1);
        return at ? std::optional(m_bytes[*at]) : std::nullopt;
    }
    std::optional<uint16_t> u16() {
        const auto at = take(2);
        return at ? std::optional(readU16(m_bytes, *at)) : std::nullopt;
    }
    std::optional<uint32_t> u32() {
        const auto at = take(4);
        return at ? std::optional(readU32(m_bytes, *at)) : std::nullopt;
    }
    std::optional<uint64_t> u64() {
        const auto at = take(8);
        return at ? std::optional(readU64(m_bytes, *at)) : std::nullopt;
    }

    std::optional<std::string> text(size_t length) {
        // Tested before the string is made, so a damaged length of several billion fails here
        // instead of allocating that much.
        if (left() < length)
            return std::nullopt;
        std::string out(length, '\0');
        for (size_t i = 0; i < length; ++i)
            out[i] = char(m_bytes[m_offset + i] ^ kMailTextScramble);
        m_offset += length;
        return out;
    }

private:
    // The offset of the next `size` bytes, moving past them; nothing when fewer are left.
    std::optional<size_t> take(size_t size) {
        if (left() < size)
            return std::nullopt;
        m_offset += size;
        return m_offset - size;
    }

    std::span<const uint8_t> m_bytes;
    size_t m_offset = 0;
};

std::optional<int64_t> readTime(Reader& in) {
    const auto first = in.u32();
    if (!first)
        return std::nullopt;
    // Without the marker these four bytes are the time itself. The cast through int32_t extends
    // the sign, so 0xFFFFFFFF reads as -1, one second before 1970.
    if (*first != kArchiveTimeMarker)
        return int64_t(int32_t(uint32_t(*first)));
    const auto wide = in.u64();
    if (!wide)
        return std::nullopt;
    return int64_t(*wide);
}

std::optional<size_t> readLength(Reader& in) {
    const auto shortLength = in.u8();
    if (!shortLength)
        return std::nullopt;
    if (*shortLength != kLengthEscape)
        return size_t(*shortLength);
    const auto medium = in.u16();
    if (!medium)
        return std::nullopt;
    // A value below 255 is accepted here too, although putLength would have stored it in one byte.
    if (*medium < kMediumLengthLimit)
        return size_t(*medium);
    // 0xFFFE would announce a wide-character text, which this writer never makes.
    if (*medium != kWideLengthEscape)
        return std::nullopt;
    const auto wide = in.u32();
    if (!wide)
        return std::nullopt;
    return size_t(*wide);
}

// The writer only ever stores these: a kind or an attachment mark outside them is damage.
bool possibleKind(uint64_t kind) {
    return kind == kSmtpMessage || kind == kSmtpRecipient || kind == kSmtpReset;
}

bool possibleAttachment(uint64_t attachment) {
    return attachment <= 1;
}

// Each step runs only when the one before it succeeded, so a failure empties everything after it
// and the single test of the attachment covers the whole record. The kind is tested before the
// length is read, which stops at a damaged record before its text is copied.
std::optional<CSMTPRecord> readRecord(Reader& in) {
    CSMTPRecord record;
    const auto time = readTime(in);
    const auto kind = time ? in.u32() : std::nullopt;
    const auto length = kind && possibleKind(*kind) ? readLength(in) : std::nullopt;
    auto text = length ? in.text(*length) : std::nullopt;
    const auto attachment = text ? in.u32() : std::nullopt;
    if (!attachment || !possibleAttachment(*attachment))
        return std::nullopt;
    record.m_time = *time;
    record.m_kind = uint32_t(*kind);
    record.m_text = std::move(*text);
    record.m_attachment = uint32_t(*attachment);
    return record;
}

} // namespace

std::vector<uint8_t> encodeSmtpList(const CSMTPList& list) {
    std::vector<uint8_t> out;
    appendU32(out, uint32_t(list.size()));
    for (const CSMTPRecord& record : list.records())
        putRecord(out, record);
    return out;
}

SmtpListRead decodeSmtpList(std::span<const uint8_t> bytes) {
    SmtpListRead read;
    Reader in(bytes);
    const auto count = in.u32();
    if (!count) {
        read.damaged = true;
        return read;
    }
    // The count is signed: 0xFFFFFFFF is -1 and announces no records rather than four billion.
    const int32_t n = int32_t(uint32_t(*count));
    read.announced = n > 0 ? uint32_t(n) : 0;
    // Records are added as they are read, so a count larger than the bytes could hold makes no room
    // before the bytes for it are there.
    for (uint32_t i = 0; i < read.announced; ++i) {
        auto record = readRecord(in);
        if (!record) {
            read.damaged = true;
            // Records have no separator between them, so once a field is bad the start of the next
            // record cannot be found.
            break;
        }
        read.records.push_back(std::move(*record));
    }
    return read;
}

SmtpListLoad loadSmtpList(const std::string& path, CSMTPList& list) {
    // Cleared before the read, so the early return below leaves an empty list and not the caller's
    // former records.
    list.clear();
    SmtpListLoad load;
    std::string problem;
    const auto bytes = readWholeFile(path, kMaxMailFileSize, &problem);
    if (!bytes) {
        // A missing file is the usual first run; anything else in its place is said.
        if (!problem.empty())
            trace("%s cannot be read: %s; the list starts empty", path.c_str(), problem.c_str());
        return load;
    }
    SmtpListRead read = decodeSmtpList(*bytes);
    load.found = true;
    load.damaged = read.damaged;
    load.kept = read.records.size();
    // Has to come before the records are moved out, because dropped() subtracts their number from
    // the announced count: 10 announced and 7 read give 3.
    load.dropped = read.dropped();
    list.records() = std::move(read.records);
    if (load.damaged)
        trace("%s is damaged: %zu records kept, %zu dropped", path.c_str(), load.kept, load.dropped);
    return load;
}

bool saveSmtpList(const std::string& path, const CSMTPList& list) {
    const std::vector<uint8_t> bytes = encodeSmtpList(list);
    return writeOwnerOnlyFile(path, std::span<const uint8_t>(bytes));
}

} // namespace hv
