#pragma once

// Tip of the Day: thirteen tips, string ids 23000 to 23012. The first one shown is picked from a
// pseudo-random number of 0 to 32767; "Next Tip" walks on and wraps from the last to the first.

#include <cstdint>

namespace hv {

inline constexpr uint32_t kFirstTip = 23000;
inline constexpr uint32_t kLastTip = 23012;
inline constexpr int kTipRandomMax = 32767;

// 23000 + r x 12 / 32767 in integer arithmetic; r is held to 0-32767.
uint32_t firstTipId(int random);
// The id after `tip`; 23012, and any id outside the tips, is followed by 23000.
uint32_t nextTipId(uint32_t tip);

} // namespace hv
