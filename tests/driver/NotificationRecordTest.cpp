/*
 * Pins down the layout of the 48-byte notification record, whose bytes from offset 10 on mean
 * different things depending on its class and type: a process operation, the start of an IP packet
 * or a line of SMTP text. The first tests place raw bytes at fixed offsets and read them through
 * the accessors. The last goes the other way, writing with the setters and decoding the result, so
 * both directions are held to one layout.
 */
#include "driver/NotificationRecord.h"

#include <cstring>
#include <gtest/gtest.h>

namespace hv {
namespace {

std::vector<uint8_t> blank() {
    return std::vector<uint8_t>(kNotificationSize, 0);
}

TEST(NotificationRecord, DecodesOnlyWholeRecords) {
    EXPECT_TRUE(NotificationRecord::decode(blank()));
    EXPECT_FALSE(NotificationRecord::decode(std::vector<uint8_t>(47)));
    EXPECT_FALSE(NotificationRecord::decode(std::vector<uint8_t>(49)));
}

TEST(NotificationRecord, ProcessOperationFieldsComeFromTheirOffsets) {
    std::vector<uint8_t> b = blank();
    const uint8_t time[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    std::memcpy(b.data(), time, 8);
    b[8] = 2;
    b[9] = 16;
    writeU32(b, 10, 1234);
    writeU32(b, 14, 0xA11A);
    writeU32(b, 18, 0xDE11);
    // The six parameters fill bytes 22 to 45; the last one starts at 22 + 4 * 5 = 42.
    for (uint32_t i = 0; i < 6; ++i)
        writeU32(b, 22 + 4 * i, 100 + i);
    NotificationRecord r = *NotificationRecord::decode(b);
    EXPECT_EQ(r.time(), 0x0807060504030201ull);
    EXPECT_TRUE(r.isProcessOperation());
    EXPECT_FALSE(r.isInbound());
    EXPECT_EQ(r.type(), 16);
    EXPECT_EQ(r.pid(), 1234u);
    EXPECT_EQ(r.allowAnswer(), 0xA11Au);
    EXPECT_EQ(r.denyAnswer(), 0xDE11u);
    EXPECT_EQ(r.parameter(5), 105u);
    // A seventh parameter would start at 46, where only two bytes are left, so it reads as 0.
    EXPECT_EQ(r.parameter(6), 0u);

    ParameterReader reader(r);
    uint32_t value = 0;
    for (uint32_t i = 0; i < 6; ++i) {
        ASSERT_TRUE(reader.next(value));
        EXPECT_EQ(value, 100 + i);
    }
    // The seventh read fails and leaves 0, however often it is tried.
    for (int i = 0; i < 2; ++i) {
        value = 55;
        EXPECT_FALSE(reader.next(value));
        EXPECT_EQ(value, 0u);
    }
}

TEST(NotificationRecord, NetworkFieldsAreInNetworkOrder) {
    std::vector<uint8_t> b = blank();
    b[8] = 1;
    b[9] = 3;
    // The IPv4 header starts at offset 10, which puts its protocol byte at 10 + 9 = 19, the
    // addresses at 22 and 26, and the ports right after its 20 bytes, at 30 and 32.
    b[10] = 0x45;
    b[19] = 6;
    const uint8_t src[4] = {192, 168, 1, 20}, dst[4] = {10, 0, 0, 1};
    std::memcpy(&b[22], src, 4);
    std::memcpy(&b[26], dst, 4);
    b[30] = 0x04; // 1025
    b[31] = 0x01;
    b[32] = 0x00; // 80
    b[33] = 0x50;
    // The pid lies outside the packet's headers and is stored low byte first, unlike the addresses
    // and ports.
    writeU32(b, 44, 4321);
    NotificationRecord r = *NotificationRecord::decode(b);
    EXPECT_TRUE(r.isInbound());
    EXPECT_FALSE(r.isProcessOperation());
    EXPECT_EQ(r.protocol(), 6);
    EXPECT_EQ(r.sourceAddress(), 0xC0A80114u);
    EXPECT_EQ(r.destinationAddress(), 0x0A000001u);
    EXPECT_EQ(r.sourcePort(), 1025);
    EXPECT_EQ(r.destinationPort(), 80);
    // The ICMP type is the first byte after the IP header, the same byte that holds the high half
    // of the source port.
    EXPECT_EQ(r.icmpType(), 0x04);
    EXPECT_EQ(r.packetPid(), 4321u);

    for (uint8_t cls : {0, 3, 255}) {
        b[8] = cls;
        EXPECT_FALSE(NotificationRecord::decode(b)->isInbound()) << int(cls);
        EXPECT_FALSE(NotificationRecord::decode(b)->isProcessOperation()) << int(cls);
    }
}

TEST(NotificationRecord, SmtpTextNeverReadsPastTheRecord) {
    struct Case {
        std::string body; // the bytes from offset 10
        std::string expected;
    };
    // The length 30 is given explicitly because the text contains a zero: 21 characters, that
    // zero, 7 of garbage and the literal's own terminator.
    const Case cases[] = {
        {std::string("RCPT TO:<a@b.example>\0garbage", 30), "RCPT TO:<a@b.example>"},
        {"", ""},
        {std::string(38, 'M'), std::string(38, 'M')}, // no terminator: all 38 bytes, nothing more
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = blank();
        b[9] = kSmtpCommandType;
        std::memcpy(&b[10], c.body.data(), c.body.size());
        EXPECT_EQ(NotificationRecord::decode(b)->smtpText(), c.expected);
    }
}

TEST(NotificationRecord, WrittenRecordsReadBack) {
    NotificationRecord p;
    p.setTime(0x01D9000011112222ull);
    p.setClass(kProcessOperationClass);
    p.setType(21);
    p.setPid(900);
    p.setAllowAnswer(1);
    p.setDenyAnswer(2);
    p.setParameter(0, 901);
    p.setParameter(2, 1);
    p.setParameter(6, 99); // no seventh parameter: the record is left alone
    NotificationRecord back = *NotificationRecord::decode(p.bytes());
    EXPECT_EQ(back.time(), 0x01D9000011112222ull);
    EXPECT_EQ(back.type(), 21);
    EXPECT_EQ(back.pid(), 900u);
    EXPECT_EQ(back.parameter(0), 901u);
    EXPECT_EQ(back.parameter(2), 1u);
    // Byte 46 is where a seventh parameter would have put its 99.
    EXPECT_EQ(back.bytes()[46], 0);

    NotificationRecord n;
    n.setClass(0);
    n.setIpHeader(17, 0x7F000001, 0x08080808);
    n.setPorts(5353, 53);
    n.setPacketPid(77);
    back = *NotificationRecord::decode(n.bytes());
    // The setter supplies the first header byte itself: version 4 and a length of five 32-bit
    // words.
    EXPECT_EQ(back.bytes()[10], 0x45);
    EXPECT_EQ(back.protocol(), 17);
    EXPECT_EQ(back.sourceAddress(), 0x7F000001u);
    EXPECT_EQ(back.destinationAddress(), 0x08080808u);
    EXPECT_EQ(back.sourcePort(), 5353);
    EXPECT_EQ(back.destinationPort(), 53);
    EXPECT_EQ(back.packetPid(), 77u);

    NotificationRecord m;
    m.setType(kSmtpCommandType);
    m.setSmtpText(std::string(50, 'x'));
    // Of the 38 bytes the setter uses 37 and keeps the last for a zero, although the reader also
    // accepts text without one.
    EXPECT_EQ(m.smtpText(), std::string(37, 'x'));
    // A shorter text over a longer one must not let the old characters show through behind it.
    m.setSmtpText("DATA");
    EXPECT_EQ(m.smtpText(), "DATA");
    EXPECT_EQ(m.bytes()[47], 0);
}

} // namespace
} // namespace hv
