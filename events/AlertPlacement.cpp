/*
 * Computes where an alert window goes and how its countdown runs, from the arguments alone and
 * with no shared state. Placement starts in the bottom-right corner and climbs over the windows it
 * is given. The publisher text is reduced to a state number, which helps select the starting count
 * and the default button.
 */
#include "events/AlertPlacement.h"

namespace hv {

const char* alertKindName(AlertKind kind) {
    switch (kind) {
    case AlertKind::Application:
        return "application";
    case AlertKind::ProcessStart:
        return "process";
    case AlertKind::Mail:
        return "mail";
    case AlertKind::Performance:
        return "performance";
    case AlertKind::Notice:
        return "notice";
    }
    return "alert";
}

bool intersects(const AlertRect& a, const AlertRect& b) {
    if (a.width() <= 0 || a.height() <= 0 || b.width() <= 0 || b.height() <= 0)
        return false;
    // Strict comparisons let windows touch: one whose bottom equals another's top does not meet
    // it, which stacking relies on.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

AlertPoint PlaceAlertWindow(const std::optional<AlertRect>& workArea, std::span<const AlertRect> existing,
                            int w, int h, AlertPoint current) {
    if (!workArea)
        return current;
    AlertRect candidate;
    candidate.right = workArea->right - 2;
    candidate.bottom = workArea->bottom - 2;
    candidate.left = candidate.right - w;
    candidate.top = candidate.bottom - h;
    // One pass that never goes back, so the order matters. With a 1920x1040 area at 0,0 and a
    // 300x200 window, top starts at 838; an equal window already there moves it to 638.
    for (const AlertRect& other : existing) {
        if (!intersects(other, candidate))
            continue;
        candidate.bottom = other.top;
        candidate.top = candidate.bottom - h;
    }
    // Measured against the work area's own top, so a work area that does not start at 0 (a panel at
    // the top of the screen) also gets its second column before a window runs under the panel.
    if (candidate.top <= workArea->top)
        return {workArea->right - 2 - 2 * w, workArea->bottom - 2 - h};
    return {candidate.left, candidate.top};
}

std::string CountdownCaption(std::string_view caption, int number) {
    const size_t open = caption.find('(');
    if (open == std::string_view::npos)
        return std::string(caption) + " (" + std::to_string(number) + ")";
    // Cutting at the first parenthesis makes repeated ticks replace the number instead of
    // appending another.
    return std::string(caption.substr(0, open + 1)) + std::to_string(number) + ")";
}

uint32_t PublisherStateOf(std::string_view publisherText) {
    if (publisherText.find(" (not verified)") != std::string_view::npos)
        return 1;
    if (publisherText.find(" (no signature)") != std::string_view::npos)
        return 0;
    return 2;
}

int CountdownStart(AlertKind kind, uint32_t publisherState) {
    switch (kind) {
    case AlertKind::Mail:
        return 9;
    case AlertKind::Notice:
        return 0;
    default:
        // The performance alert lands here too: its count follows the publisher state, although
        // its default button is Allow in either case.
        return publisherState == 2 ? 16 : 31;
    }
}

AlertButton DefaultButton(AlertKind kind, uint32_t publisherState) {
    switch (kind) {
    case AlertKind::Mail:
    case AlertKind::Performance:
        return AlertButton::Allow;
    case AlertKind::Notice:
        return AlertButton::None;
    default:
        return publisherState == 2 ? AlertButton::Allow : AlertButton::Block;
    }
}

} // namespace hv
