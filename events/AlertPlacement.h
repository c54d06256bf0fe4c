#pragma once

// The pure rules of the alert windows: where a window goes on the screen, how its countdown shows on
// the default button, the publisher state a publisher text stands for, and where each kind of alert
// starts its countdown and which button it presses at the end.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hv {

// The five alert windows, in the order in which placement looks at them.
enum class AlertKind { Application, ProcessStart, Mail, Performance, Notice };
inline constexpr size_t kAlertKindCount = 5;
inline constexpr std::array<AlertKind, kAlertKindCount> kAlertKinds = {
    AlertKind::Application, AlertKind::ProcessStart, AlertKind::Mail, AlertKind::Performance,
    AlertKind::Notice};
const char* alertKindName(AlertKind kind); // "application", "process", "mail", "performance", "notice"

enum class AlertButton { None, Allow, Block };

// Screen rectangles: right and bottom are one past the last pixel.
struct AlertRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const AlertRect&) const = default;
};
struct AlertPoint {
    int x = 0;
    int y = 0;
    bool operator==(const AlertPoint&) const = default;
};

// Whether two rectangles share a pixel; an empty rectangle meets nothing.
bool intersects(const AlertRect& a, const AlertRect& b);

// The position of a w x h window: the bottom-right corner of the work area, 2 pixels in, moved up
// above each existing window it meets (`existing` in the order of kAlertKinds, each tested once
// against the position moved so far); at the top of the work area, the bottom of a second column
// directly left of the first. Without a work area the window keeps `current`.
AlertPoint PlaceAlertWindow(const std::optional<AlertRect>& workArea, std::span<const AlertRect> existing,
                            int w, int h, AlertPoint current = {});

// The default button's caption with the number left: "Block" -> "Block (29)"; a caption that already
// holds "(" keeps its text up to and including the first "(": "Block (30)" -> "Block (29)".
std::string CountdownCaption(std::string_view caption, int number);

// 0 no signature, 1 not verified, 2 verified; " (not verified)" is tested first.
uint32_t PublisherStateOf(std::string_view publisherText);

// The counter a kind starts from (one tick runs at once, so the first number shown is one less):
// 31, or 16 for a verified publisher; the e-mail alert 9. The notice has no countdown (0).
int CountdownStart(AlertKind kind, uint32_t publisherState);
// Allow for a verified publisher and Block otherwise; the performance and e-mail alerts always Allow;
// the notice has none.
AlertButton DefaultButton(AlertKind kind, uint32_t publisherState);

} // namespace hv
