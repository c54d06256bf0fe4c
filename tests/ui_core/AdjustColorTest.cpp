// AdjustColor against values worked out by hand from its definition (AdjustColor.h): the forward
// conversion to 0-255 hue, lightness and saturation, the percentage moves, and the conversion back.

#include "ui/core/AdjustColor.h"

#include <gtest/gtest.h>
#include <ostream>

namespace hv {

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "RGB(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}
std::ostream& operator<<(std::ostream& out, const Hls& c) {
    return out << "HLS(" << int(c.h) << ", " << int(c.l) << ", " << int(c.s) << ")";
}

namespace {

TEST(AdjustColor, ForwardConversion) {
    struct Case {
        Rgb rgb;
        Hls hls;
    };
    const Case cases[] = {
        // Greys: L = (max + min) / 2, hue and saturation 0.
        {{0, 0, 0}, {0, 0, 0}},
        {{128, 128, 128}, {0, 128, 0}},
        {{255, 255, 255}, {0, 255, 0}},
        // Pure red: L = 255 / 2 = 127 (127.5 cut); max + min = 255 is the lower half, so
        // S = 255 x 255 / 255 = 255; red is the largest and g - b = 0: hue 0.
        {{255, 0, 0}, {0, 127, 255}},
        // Pure green: hue 120 degrees, 120 x 255 / 360 = 85.
        {{0, 255, 0}, {85, 127, 255}},
        // Pure blue: 240 degrees, 170.
        {{0, 0, 255}, {170, 127, 255}},
        // RGB(227, 239, 249): max 249 (blue), min 227, d = 22, max + min = 476 (upper half).
        // L = 476 / 2 = 238. S = 22 / (510 - 476) x 255 = 5610 / 34 = 165.
        // Hue: blue largest, 4 + (r - g) / d = 4 - 12/22 sixths = 76/22 sixths = 207.27 degrees;
        // x 255 / 360 = 76 x 255 / 132 = 146.8, cut to 146.
        {{227, 239, 249}, {146, 238, 165}},
        // RGB(209, 225, 243): d = 34, max + min = 452. L = 226. S = 34 x 255 / 58 = 149.48, 149.
        // Hue: 4 - 16/34 sixths = 120/34 sixths; 120 x 255 / 204 = 150.
        {{209, 225, 243}, {150, 226, 149}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toHls(c.rgb), c.hls) << c.rgb;
}

TEST(AdjustColor, PercentMoves) {
    struct Case {
        int value, percent, expected;
    };
    const Case cases[] = {
        {238, -50, 119}, // 238 x 50 / 100
        {238, 40, 244},  // 238 + 17 x 40 / 100 = 238 + 6 (6.8 cut)
        {165, 25, 187},  // 165 + 90 x 25 / 100 = 165 + 22 (22.5 cut)
        {165, -15, 140}, // 165 x 85 / 100 = 140 (140.25 cut)
        {100, 0, 100},   {0, 100, 255}, {200, -100, 0}, {100, 150, 255}, // beyond 100 counts as 100
        {100, -150, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(adjustByPercent(uint8_t(c.value), c.percent), c.expected) << c.value << " " << c.percent;
}

TEST(AdjustColor, WholeAdjustments) {
    struct Case {
        Rgb colour;
        int dL, dS;
        Rgb expected;
    };
    const Case cases[] = {
        // Greys stay grey: 128 + 127 x 50 / 100 = 191; 128 x 50 / 100 = 64.
        {{128, 128, 128}, 0, 0, {128, 128, 128}},
        {{128, 128, 128}, 50, 0, {191, 191, 191}},
        // A grey given saturation takes hue 0, red: L 64, S 0 + 255 x 75 / 100 = 191;
        // m2 = 64 x 446 / 255 = 111.94, m1 = 128 - 111.94 = 16.06.
        {{128, 128, 128}, -50, 75, {111, 16, 16}},
        {{255, 255, 255}, -50, 0, {127, 127, 127}},
        {{0, 0, 0}, 50, 0, {127, 127, 127}},
        // Pure colours lose one on the way through: L = 127, S = 255, m2 = 127 x 510 / 255 = 254,
        // m1 = 2 x 127 - 254 = 0; the own channel gets m2, the others m1.
        {{255, 0, 0}, 0, 0, {254, 0, 0}},
        {{0, 255, 0}, 0, 0, {0, 254, 0}},
        {{0, 0, 255}, 0, 0, {0, 0, 254}},
        // Saturation to zero leaves the grey of the lightness.
        {{255, 0, 0}, 0, -100, {127, 127, 127}},
        // The list rows' selection: RGB(227, 239, 249) is HLS(146, 238, 165) (above); L 119, S 140.
        // Hue 146 x 360 / 255 = 206.118 degrees. L 119 is in the lower half:
        // m2 = 119 x (255 + 140) / 255 = 184.333, m1 = 238 - 184.333 = 53.667.
        // Red at 326.1 degrees: m1, 53. Green at 206.1: m1 + (m2 - m1) x (240 - 206.118) / 60
        // = 53.667 + 130.667 x 0.5647 = 127.45, 127. Blue at 86.1: m2, 184.
        {{227, 239, 249}, -50, -15, {53, 127, 184}},
        // The menu's icon column: L 238 x 90 / 100 = 214, S 165. Upper half:
        // m2 = 214 + 165 - 214 x 165 / 255 = 379 - 138.471 = 240.529, m1 = 428 - 240.529 = 187.471.
        // Red: 187. Green: 187.471 + 53.059 x 0.5647 = 217.43, 217. Blue: 240.
        {{227, 239, 249}, -10, 0, {187, 217, 240}},
        // The menu's background: L 244, S 187 (above).
        // m2 = 244 + 187 - 244 x 187 / 255 = 431 - 178.933 = 252.067, m1 = 488 - 252.067 = 235.933.
        // Red: 235. Green: 235.933 + 16.133 x 0.5647 = 245.04, 245. Blue: 252.
        {{227, 239, 249}, 40, 25, {235, 245, 252}},
        // The highlighted item's pen: RGB(209, 225, 243) is HLS(150, 226, 149); L 226 x 40 / 100 = 90,
        // S 149 x 85 / 100 = 126. Hue 150 x 360 / 255 = 211.765 degrees. Lower half:
        // m2 = 90 x 381 / 255 = 134.471, m1 = 180 - 134.471 = 45.529.
        // Red at 331.8: 45. Green: 45.529 + 88.941 x (240 - 211.765) / 60 = 45.529 + 41.855 = 87.38,
        // 87. Blue at 91.8: 134.
        {{209, 225, 243}, -60, -15, {45, 87, 134}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdjustColor(c.colour, c.dL, c.dS), c.expected) << c.colour << " " << c.dL << " " << c.dS;
}

} // namespace
} // namespace hv
