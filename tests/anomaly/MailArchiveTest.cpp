/*
 * Pins the byte format of the saved mail lists and what a reader makes of broken input. Lists
 * built by listOf go through encodeSmtpList, and the bytes are compared with hand-written ones or
 * handed, whole or spoiled, to decodeSmtpList. The last test takes the same path through real
 * files with saveSmtpList and loadSmtpList. Several tests build their input from fixed field
 * sizes, so a change of the layout has to be followed in their offsets too.
 */
#include "anomaly/MailArchive.h"

#include "platform/Files.h"
#include "support/TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace hv {
namespace {

CSMTPList listOf(std::initializer_list<CSMTPRecord> records) {
    CSMTPList list;
    for (const CSMTPRecord& r : records)
        list.append(r);
    return list;
}

TEST(MailArchive, OneRecordHasTheDocumentedLayout) {
    // The attachment mark comes first in the record's initializer but last in the file. The
    // seconds have eight different bytes, so a wrong byte order or a cut to 32 bits would show.
    const CSMTPList list = listOf({{1, kSmtpMessage, 0x0102030405060708LL, "ab"}});
    const std::vector<uint8_t> expected = {
        0x01,
        0x00,
        0x00,
        0x00, // count
        0x0A,
        0x00,
        0x00,
        0x80, // time marker
        0x08,
        0x07,
        0x06,
        0x05,
        0x04,
        0x03,
        0x02,
        0x01, // seconds
        0x00,
        0x00,
        0x00,
        0x00, // kind
        0x02, // text length
        'a' ^ kMailTextScramble,
        'b' ^ kMailTextScramble,
        0x01,
        0x00,
        0x00,
        0x00, // attachment
    };
    EXPECT_EQ(encodeSmtpList(list), expected);
}

TEST(MailArchive, AddressesDoNotShowInTheClear) {
    const CSMTPList list = listOf({{0, kSmtpRecipient, 5, "<someone@example.org>"}});
    const std::vector<uint8_t> bytes = encodeSmtpList(list);
    const std::string clear = "someone@example.org";
    // search returns the end when it finds nothing. The text is sought without its angle brackets,
    // so scrambling those alone would not pass.
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), clear.begin(), clear.end()), bytes.end());
}

struct LengthCase {
    size_t length;
    std::vector<uint8_t> prefix;
};

TEST(MailArchive, TextLengthsRoundTripWithTheirPrefixes) {
    // The lengths sit on both sides of each change of form: one byte up to 254, then 0xFF and 16
    // bits, then 0xFF 0xFF 0xFF and 32 bits. 0xFFFE already needs the long form, because in 16
    // bits it would read FF FE FF, the wide-character marker. 70000 is 0x11170, stored as 70 11 01
    // 00.
    const LengthCase cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    // Count, time with its marker, and kind come before the text length, which puts the prefix at
    // byte 20.
    constexpr size_t kPrefixOffset = 4 + 12 + 4;
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'x');
        // Steps of 7 reach all 256 byte values in the longer texts, zero and the prefix's own 0xFF
        // included.
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char(i * 7);
        // The second record decodes properly only if the first one's length was consumed exactly.
        // The time of -86400 also takes a negative value through the 64-bit form.
        const CSMTPList list = listOf({{0, kSmtpRecipient, -86400, text}, {1, kSmtpMessage, 1, "tail"}});
        const std::vector<uint8_t> bytes = encodeSmtpList(list);
        // An assertion, since the comparison below would read past the end of a shorter result.
        ASSERT_GE(bytes.size(), kPrefixOffset + c.prefix.size());
        EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), bytes.begin() + kPrefixOffset));
        const SmtpListRead back = decodeSmtpList(bytes);
        EXPECT_FALSE(back.damaged);
        EXPECT_EQ(back.records, list.records());
    }
}

TEST(MailArchive, ATimeWithoutMarkerIsASigned32BitValue) {
    // The first four bytes of a time are either the marker 0A 00 00 80 or the time itself. Here
    // they are 0xFFFFFFFE, which is -2 when read as signed.
    const std::vector<uint8_t> bytes = {
        0x01, 0x00, 0x00, 0x00, // count
        0xFE, 0xFF, 0xFF, 0xFF, // time -2
        0x01, 0x00, 0x00, 0x00, // kind
        0x00,                   // empty text
        0x00, 0x00, 0x00, 0x00, // attachment
    };
    const SmtpListRead back = decodeSmtpList(bytes);
    EXPECT_FALSE(back.damaged);
    ASSERT_EQ(back.records.size(), 1u);
    EXPECT_EQ(back.records.front().m_time, -2);
    EXPECT_EQ(back.records.front().m_kind, kSmtpRecipient);
}

TEST(MailArchive, CountsOfZeroOrLessReadNothingMore) {
    // The count is signed: 0xFFFFFFFF is -1 and 0x80000000 the lowest value. Such a list is empty
    // rather than damaged, and the two bytes after the count are left unread.
    for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) {
        std::vector<uint8_t> bytes = {
            uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24), 0xDE, 0xAD};
        const SmtpListRead back = decodeSmtpList(bytes);
        EXPECT_FALSE(back.damaged) << count;
        EXPECT_TRUE(back.records.empty());
    }
}

TEST(MailArchive, DamageCostsOnlyTheRecordsFromItOn) {
    const CSMTPList list = listOf({{0, kSmtpMessage, 100, "<a@b>"}, {0, kSmtpRecipient, 101, "<c@d>"}});
    const std::vector<uint8_t> good = encodeSmtpList(list);
    // Count, time, kind, length byte, five characters and attachment add up to 30. A cut at 29
    // therefore keeps nothing and drops 2, while a cut at 30 keeps one and drops 1.
    const size_t firstRecordEnd = 4 + 12 + 4 + 1 + 5 + 4;
    // The full size is left out, so each prefix tried lacks at least one byte and has to be
    // reported as damaged.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> truncated(good.begin(), good.begin() + cut);
        const SmtpListRead read = decodeSmtpList(truncated);
        EXPECT_TRUE(read.damaged);
        const size_t whole = cut >= firstRecordEnd ? 1 : 0;
        ASSERT_EQ(read.records.size(), whole);
        // With fewer than four bytes the count itself is unreadable, so no number of lost records
        // can be given and dropped() is 0.
        EXPECT_EQ(read.dropped(), cut < 4 ? 0 : 2 - whole);
        if (whole) {
            EXPECT_EQ(read.records.front(), list.records().front());
        }
    }

    // Each case: a first record that is whole, then a second one that is not.
    const auto withSecond = [&list](const std::vector<uint8_t>& second) {
        std::vector<uint8_t> bytes = encodeSmtpList(listOf({list.records().front()}));
        // The encoder wrote a count of 1. Raising its low byte to 2 makes the decoder go on into
        // the appended bytes.
        bytes[0] = 2;
        bytes.insert(bytes.end(), second.begin(), second.end());
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> second;
    };
    // These records use the short time of four bytes, so the kind starts at byte 4 and the text
    // length at byte 8. Each one spoils a single field and leaves those before it valid.
    const Case cases[] = {
        {"wide-character length marker", {0x01, 0, 0, 0, 0x00, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0x01, 0, 0, 0}},
        {"text length beyond the bytes",
         {0x01, 0, 0, 0, 0x00, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"a kind no command makes", {0x01, 0, 0, 0, 0x03, 0, 0, 0, 0x00, 0, 0, 0, 0}},
        {"a kind of 2^32 - 1", {0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0}},
        {"an attachment mark other than 0 and 1", {0x01, 0, 0, 0, 0x00, 0, 0, 0, 0x00, 0x02, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SmtpListRead read = decodeSmtpList(withSecond(c.second));
        EXPECT_TRUE(read.damaged);
        // The whole first record must survive unchanged, and nothing of the second may be added
        // half read.
        EXPECT_EQ(read.records, std::deque<CSMTPRecord>{list.records().front()});
        EXPECT_EQ(read.dropped(), 1u);
    }

    // A count far beyond the bytes keeps what is there without making room for the rest first.
    const std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 0, 0, 0};
    const SmtpListRead read = decodeSmtpList(huge);
    EXPECT_TRUE(read.damaged);
    EXPECT_EQ(read.records.size(), 1u);
    // The count is 0x7FFFFFFF, the largest positive one, and the 13 bytes after it make one whole
    // record, which leaves 0x7FFFFFFE dropped.
    EXPECT_EQ(read.dropped(), 0x7FFFFFFEu);
}

TEST(MailArchive, LoadsTellWhatTheyFound) {
    test::ScopedXdg xdg;
    test::TempDir dir;
    const std::string path = dir.file(kMailBaseFile);
    const CSMTPList list = listOf({{0, kSmtpMessage, 100, "<a@b>"}, {0, kSmtpReset, 200, ""}});
    ASSERT_TRUE(saveSmtpList(path, list));

    // The list starts with a stale record to show that a load replaces the contents instead of
    // appending to them.
    CSMTPList loaded = listOf({{0, kSmtpRecipient, 1, "stale"}});
    SmtpListLoad load = loadSmtpList(path, loaded);
    EXPECT_EQ(loaded.records(), list.records());
    EXPECT_TRUE(load.found);
    EXPECT_FALSE(load.damaged);

    std::vector<uint8_t> bytes = encodeSmtpList(list);
    // The missing byte belongs to the second record's attachment mark, so one record is kept and
    // one dropped.
    bytes.resize(bytes.size() - 1);
    ASSERT_TRUE(writeFileAtomic(path, std::span<const uint8_t>(bytes)));
    load = loadSmtpList(path, loaded);
    EXPECT_TRUE(load.found);
    EXPECT_TRUE(load.damaged);
    EXPECT_EQ(load.kept, 1u);
    EXPECT_EQ(load.dropped, 1u);

    // Filled again first, so that the empty list below proves that a missing file clears the old
    // records.
    loaded = list;
    load = loadSmtpList(dir.file("missing.dat"), loaded);
    EXPECT_TRUE(loaded.empty());
    EXPECT_FALSE(load.found);
}

} // namespace
} // namespace hv
