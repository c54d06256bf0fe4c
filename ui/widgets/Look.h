#pragma once

// ui/widgets: the owner-drawn controls (lists, sliders, menus, link buttons) and their look.
//
// The colours and style sheets of the owner-drawn look: list rows selected in white on a muted blue,
// flat menus with a pale icon column, the site lists' backgrounds. Every colour that derives from
// another is worked out with AdjustColor, as the controls of the original look were.

#include <QColor>
#include <QString>

namespace hv {

// White text on this marks a selected list row.
QColor selectedRowColour();
// A popup menu's icon column and the rest of its background.
QColor menuIconColumnColour();
QColor menuBackgroundColour();
// The site lists' backgrounds.
inline QColor trustedListColour() {
    return QColor(220, 255, 215);
}
inline QColor blockedListColour() {
    return QColor(255, 232, 233);
}

// The style sheet of a list (its header and rows) and of a popup menu.
QString listStyleSheet();
QString menuStyleSheet();
QString sliderStyleSheet();

} // namespace hv
