#include "ui/core/AdjustColor.h"

#include <algorithm>

namespace hv {

namespace {

// One channel of the back-conversion, on the 0-255 scale; `hue` in degrees.
uint8_t channel(double m1, double m2, double hue) {
    if (hue >= 360.0)
        hue -= 360.0;
    else if (hue < 0.0)
        hue += 360.0;
    double value = m1;
    if (hue < 60.0)
        value = m1 + (m2 - m1) * hue / 60.0;
    else if (hue < 180.0)
        value = m2;
    else if (hue < 240.0)
        value = m1 + (m2 - m1) * (240.0 - hue) / 60.0;
    return uint8_t(std::clamp(value, 0.0, 255.0));
}

} // namespace

// In integers: with d = max - min, lightness x 255 is (max + min) / 2 and saturation x 255 is
// d x 255 over (max + min) or (510 - max - min); the hue in sixths of a turn is a whole number of
// d-ths, so hue x 255 / 360 is that numerator x 255 / (6 d).
Hls toHls(Rgb colour) {
    const int r = colour.r;
    const int g = colour.g;
    const int b = colour.b;
    const int max = std::max({r, g, b});
    const int min = std::min({r, g, b});
    const int sum = max + min;
    Hls hls;
    hls.l = uint8_t(sum / 2);
    if (max == min)
        return hls;
    const int d = max - min;
    hls.s = uint8_t(d * 255 / (sum <= 255 ? sum : 510 - sum));
    int sixths = 0; // the hue in sixths of a turn, times d
    if (r == max)
        sixths = g - b < 0 ? g - b + 6 * d : g - b;
    else if (g == max)
        sixths = 2 * d + (b - r);
    else
        sixths = 4 * d + (r - g);
    hls.h = uint8_t(sixths * 255 / (6 * d));
    return hls;
}

Rgb toRgb(Hls colour) {
    const double l = colour.l;
    const double s = colour.s;
    if (colour.s == 0)
        return {colour.l, colour.l, colour.l};
    const double hue = colour.h * 360.0 / 255.0;
    // Lightness one half or less is 127 or less on the 0-255 scale.
    const double m2 = colour.l <= 127 ? l * (255.0 + s) / 255.0 : l + s - l * s / 255.0;
    const double m1 = 2.0 * l - m2;
    return {channel(m1, m2, hue + 120.0), channel(m1, m2, hue), channel(m1, m2, hue - 120.0)};
}

uint8_t adjustByPercent(uint8_t value, int percent) {
    percent = std::clamp(percent, -100, 100);
    if (percent > 0)
        return uint8_t(value + (255 - value) * percent / 100);
    if (percent < 0)
        return uint8_t(value * (100 + percent) / 100);
    return value;
}

Rgb AdjustColor(Rgb colour, int lightnessPercent, int saturationPercent) {
    Hls hls = toHls(colour);
    hls.l = adjustByPercent(hls.l, lightnessPercent);
    hls.s = adjustByPercent(hls.s, saturationPercent);
    return toRgb(hls);
}

} // namespace hv
