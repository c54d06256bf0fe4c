#pragma once

// The colour adjustment every owner-drawn control uses: a colour is taken to hue, lightness and
// saturation, each on a 0-255 scale, its lightness and saturation are moved by a percentage, and it is
// taken back to RGB.
//
// Forward: lightness = (max + min) / 2; saturation = (max - min) / (max + min) up to lightness one
// half, else (max - min) / (2 - max - min); hue in degrees; a grey has hue and saturation 0. Each is
// scaled to 0-255 and truncated (hue: degrees x 255 / 360). A change p from 1 to 100 moves the value
// p per cent of the way towards 255, v + (255 - v) x p / 100; from -1 to -100 it scales the value to
// (100 + p) per cent, v x (100 + p) / 100; both in integer arithmetic, so truncated; 0 leaves it.
// A change beyond 100 in either direction counts as 100. Back: the usual two intermediate values,
// hue offsets of +120 degrees for red and -120 for blue, each channel truncated to 0-255.
//
// The arithmetic is carried out on the 0-255 scale itself, so that a value that is a whole number
// in exact arithmetic (pure red's 254, say) is not cut one short by a rounding error.

#include <cstdint>

namespace hv {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// The 0-255 scaled hue, lightness and saturation of a colour.
struct Hls {
    uint8_t h = 0;
    uint8_t l = 0;
    uint8_t s = 0;
    bool operator==(const Hls&) const = default;
};

Hls toHls(Rgb colour);
Rgb toRgb(Hls colour);
// One value moved by a percentage, as AdjustColor moves lightness and saturation.
uint8_t adjustByPercent(uint8_t value, int percent);

Rgb AdjustColor(Rgb colour, int lightnessPercent, int saturationPercent);

} // namespace hv
