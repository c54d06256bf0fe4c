// Whole numbers in byte buffers: little-endian and network order, at an offset, without sign extension.

#include "platform/ByteOrder.h"

#include <array>
#include <gtest/gtest.h>
#include <vector>

namespace hv {
namespace {

using Bytes = std::vector<uint8_t>;

// The 0xEE at both ends gives away a read that starts one byte off. Offset 8 is the last at which
// two bytes still fit in the ten.
TEST(ByteOrder, ReadsAtTheOffsetInEitherOrder) {
    const Bytes b = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xEE};
    EXPECT_EQ(readU16(b, 1), 0x0201);
    EXPECT_EQ(readU32(b, 1), 0x04030201u);
    EXPECT_EQ(readU64(b, 1), 0x0807060504030201u);
    EXPECT_EQ(readNetworkU16(b, 1), 0x0102);
    EXPECT_EQ(readNetworkU32(b, 1), 0x01020304u);
    // The last bytes of the buffer are readable too.
    EXPECT_EQ(readU16(b, 8), 0xEE08);
    EXPECT_EQ(readNetworkU16(b, 8), 0x08EE);
}

// A byte widened with its sign would flood the bits above it: in readNetworkU16 the low 0xFF would
// turn 0x80FF into 0xFFFF.
TEST(ByteOrder, HighBytesStayUnsigned) {
    const Bytes b = {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(readU16(b, 0), 0xFF80);
    EXPECT_EQ(readU32(b, 0), 0xFFFFFF80u);
    EXPECT_EQ(readU64(b, 0), 0xFFFFFFFFFFFFFF80u);
    EXPECT_EQ(readNetworkU16(b, 0), 0x80FF);
    EXPECT_EQ(readNetworkU32(b, 0), 0x80FFFFFFu);
}

// Each write goes to offset 1, so the 0x55 before and after the number must survive.
TEST(ByteOrder, WritesOnlyTheirOwnBytes) {
    const struct {
        const char* name;
        void (*write)(std::span<uint8_t>);
        Bytes expected;
    } cases[] = {
        {"writeU16", [](std::span<uint8_t> b) { writeU16(b, 1, 0xA1B2); }, {0x55, 0xB2, 0xA1, 0x55}},
        {"writeU32",
         [](std::span<uint8_t> b) { writeU32(b, 1, 0xA1B2C3D4); },
         {0x55, 0xD4, 0xC3, 0xB2, 0xA1, 0x55}},
        {"writeU64",
         [](std::span<uint8_t> b) { writeU64(b, 1, 0x0102030405060708); },
         {0x55, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x55}},
        {"writeNetworkU16",
         [](std::span<uint8_t> b) { writeNetworkU16(b, 1, 0xA1B2); },
         {0x55, 0xA1, 0xB2, 0x55}},
        {"writeNetworkU32",
         [](std::span<uint8_t> b) { writeNetworkU32(b, 1, 0xA1B2C3D4); },
         {0x55, 0xA1, 0xB2, 0xC3, 0xD4, 0x55}},
    };
    for (const auto& c : cases) {
        // The expected bytes also set the buffer size, which leaves exactly one filler byte on
        // either side of the number.
        Bytes b(c.expected.size(), 0x55);
        c.write(b);
        EXPECT_EQ(b, c.expected) << c.name;
    }
}

// Each append must start where the last one ended. After the one byte already there the numbers
// begin at 1, 3, 7 and 15, and the buffer ends at 19 bytes.
TEST(ByteOrder, AppendsAfterWhatIsThere) {
    Bytes out = {0x55};
    appendU16(out, 0xA1B2);
    appendU32(out, 0x01020304);
    appendU64(out, 0x1112131415161718);
    appendNetworkU32(out, 0xC0A80001);
    EXPECT_EQ(out, (Bytes{0x55, 0xB2, 0xA1, 0x04, 0x03, 0x02, 0x01, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12,
                          0x11, 0xC0, 0xA8, 0x00, 0x01}));
    // Reading back at those offsets ties the append functions to the read functions in both byte
    // orders.
    EXPECT_EQ(readU16(out, 1), 0xA1B2);
    EXPECT_EQ(readU32(out, 3), 0x01020304u);
    EXPECT_EQ(readU64(out, 7), 0x1112131415161718u);
    EXPECT_EQ(readNetworkU32(out, 15), 0xC0A80001u);
}

} // namespace
} // namespace hv
