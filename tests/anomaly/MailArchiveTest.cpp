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
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), clear.begin(), clear.end()), bytes.end());
}

struct LengthCase {
    size_t length;
    std::vector<uint8_t> prefix;
};

TEST(MailArchive, TextLengthsRoundTripWithTheirPrefixes) {
    const LengthCase cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    constexpr size_t kPrefixOffset = 4 + 12 + 4;
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'x');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char(i * 7);
        const CSMTPList list = listOf({{0, kSmtpRecipient, -86400, text}, {1, kSmtpMessage, 1, "tail"}});
        const std::vector<uint8_t> bytes = encodeSmtpList(list);
        ASSERT_GE(bytes.size(), kPrefixOffset + c.prefix.size());
        EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), bytes.begin() + kPrefixOffset));
        const auto back = decodeSmtpList(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, list.records());
    }
}

TEST(MailArchive, ATimeWithoutMarkerIsASigned32BitValue) {
    const std::vector<uint8_t> bytes = {
        0x01, 0x00, 0x00, 0x00, // count
        0xFE, 0xFF, 0xFF, 0xFF, // time -2
        0x01, 0x00, 0x00, 0x00, // kind
        0x00,                   // empty text
        0x00, 0x00, 0x00, 0x00, // attachment
    };
    const auto back = decodeSmtpList(bytes);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->front().m_time, -2);
    EXPECT_EQ(back->front().m_kind, kSmtpRecipient);
}

TEST(MailArchive, CountsOfZeroOrLessReadNothingMore) {
    for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) {
        std::vector<uint8_t> bytes = {
            uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24), 0xDE, 0xAD};
        const auto back = decodeSmtpList(bytes);
        ASSERT_TRUE(back) << count;
        EXPECT_TRUE(back->empty());
    }
}

TEST(MailArchive, DamagedBytesAreRefused) {
    const CSMTPList list = listOf({{0, kSmtpMessage, 100, "<a@b>"}, {0, kSmtpRecipient, 101, "<c@d>"}});
    const std::vector<uint8_t> good = encodeSmtpList(list);
    for (size_t cut = 0; cut < good.size(); ++cut) {
        const std::vector<uint8_t> truncated(good.begin(), good.begin() + cut);
        EXPECT_FALSE(decodeSmtpList(truncated)) << "cut at " << cut;
    }

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"wide-character length marker",
         {0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0x01, 0, 0, 0}},
        {"count far beyond the bytes", {0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 0, 0, 0}},
        {"text length beyond the bytes",
         {0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(decodeSmtpList(c.bytes)) << c.name;
}

TEST(MailArchive, FilesLoadAsSavedAndDamageEmptiesTheList) {
    test::TempDir dir;
    const std::string path = dir.file(kMailBaseFile);
    const CSMTPList list = listOf({{0, kSmtpMessage, 100, "<a@b>"}, {0, kSmtpReset, 200, ""}});
    ASSERT_TRUE(saveSmtpList(path, list));

    CSMTPList loaded = listOf({{0, kSmtpRecipient, 1, "stale"}});
    loadSmtpList(path, loaded);
    EXPECT_EQ(loaded.records(), list.records());

    std::vector<uint8_t> bytes = encodeSmtpList(list);
    bytes.resize(bytes.size() - 1);
    ASSERT_TRUE(writeFileAtomic(path, std::span<const uint8_t>(bytes)));
    loadSmtpList(path, loaded);
    EXPECT_TRUE(loaded.empty());

    loaded = list;
    loadSmtpList(dir.file("missing.dat"), loaded);
    EXPECT_TRUE(loaded.empty());
}

} // namespace
} // namespace hv
