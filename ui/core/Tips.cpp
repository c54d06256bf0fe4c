/*
 * Picks a starting tip and steps through the ids, without looking up texts.
 */
#include "ui/core/Tips.h"

#include <algorithm>

namespace hv {

uint32_t firstTipId(int random) {
    const int r = std::clamp(random, 0, kTipRandomMax);
    // Only r = 32767 reaches 23012; 32766 x 12 / 32767 truncates to 11 and gives 23011.
    return kFirstTip + uint32_t(r * int(kLastTip - kFirstTip) / kTipRandomMax);
}

uint32_t nextTipId(uint32_t tip) {
    return tip >= kFirstTip && tip < kLastTip ? tip + 1 : kFirstTip;
}

} // namespace hv
