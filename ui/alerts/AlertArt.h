#pragma once

// The header pictures of the alert windows and the full windows, drawn rather than loaded: a coloured
// band with a shield, a symbol of what the window is about and its title. Each picture is known by the
// resource number the alert model and the windows use for it.

#include <QPixmap>
#include <QString>
#include <cstdint>

namespace hv {

// Header pictures of the full windows and of the notice, which the alert model does not name.
inline constexpr uint32_t kImageNotice = 3158;
inline constexpr uint32_t kImageAccessInbound = 1229;
inline constexpr uint32_t kImageAccessOutbound = 1230;
inline constexpr uint32_t kImageAccessParent = 3154;
inline constexpr uint32_t kImageProcessDetails = 3163;
inline constexpr uint32_t kImageProcessStartDetails = 3165;
inline constexpr uint32_t kImagePerfDetails = 3162;
inline constexpr uint32_t kImageMailDetails = 3153;
inline constexpr uint32_t kImageMailNotice = 3160;

// The title a header picture carries ("Internet Access", "Unknown Program", ...).
QString headerTitle(uint32_t image);
// The picture at `width` x `height` logical pixels for a screen of the given pixel ratio.
QPixmap headerPicture(uint32_t image, int width, int height, qreal pixelRatio);

} // namespace hv
