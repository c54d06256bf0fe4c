/*
 * Supplies the colours and Qt style sheets for lists, popup menus and sliders. Derived colours
 * start from fixed RGB bases and pass through AdjustColor, and are worked out again on each call,
 * with no stored state. The exported colour functions and the sheet builders draw on the same
 * private helpers, so a row or menu painted in code matches one styled by a sheet. The slider
 * sheet is fixed text and takes none of these colours.
 */
#include "ui/widgets/Look.h"

#include "ui/core/AdjustColor.h"

namespace hv {
namespace {

// The pale blue the list and menu colours derive from, and the face colour of buttons.
constexpr Rgb kBase{227, 239, 249};
constexpr Rgb kButtonFace{240, 240, 240};

QColor adjusted(Rgb colour, int lightness, int saturation) {
    const Rgb c = AdjustColor(colour, lightness, saturation);
    return QColor(c.r, c.g, c.b);
}

// Drops alpha. The red, green and blue that QColor returns lie in 0 to 255, so the narrowing casts
// lose nothing.
Rgb rgbOf(const QColor& c) {
    return Rgb{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
}

QColor listSelection() {
    return adjusted(kBase, -50, -15);
}
QColor menuIconColumn() {
    return adjusted(kBase, -10, 0);
}
QColor menuBackground() {
    return adjusted(kBase, 40, 25);
}
QColor menuHighlightPen() {
    return adjusted(Rgb{209, 225, 243}, -60, -15);
}
// Derived from the pen colour, not from kBase, so a change to the pen's base or offsets moves the
// fill as well.
QColor menuHighlightFill() {
    return adjusted(rgbOf(menuHighlightPen()), 70, -10);
}
QColor menuSeparator() {
    return adjusted(kButtonFace, -18, 0);
}

} // namespace

QColor menuIconColumnColour() {
    return menuIconColumn();
}

QColor menuBackgroundColour() {
    return menuBackground();
}

QColor selectedRowColour() {
    return listSelection();
}

// The one %1 becomes the selection colour as "#rrggbb". A further % followed by a digit in this
// text would be taken as a placeholder too.
QString listStyleSheet() {
    return QString(R"(
QTreeView { border: 1px solid #b9c8d8; background: #ffffff; color: #1e2a36; outline: 0;
            font-size: 11px; }
QTreeView::item { height: 20px; padding-left: 2px; border: none; }
QTreeView::item:selected { background: %1; color: #ffffff; }
QTreeView::item:hover:!selected { background: #eef4fa; }
QHeaderView { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7fafd, stop:1 #e2eaf2);
              border: none; border-bottom: 1px solid #b9c8d8; }
QHeaderView::section { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7fafd, stop:1 #e2eaf2);
                       color: #2c4258; border: none; border-right: 1px solid #c8d4e0;
                       border-bottom: 1px solid #b9c8d8; padding: 3px 5px; font-size: 11px; }
QScrollBar:vertical { width: 14px; background: #eef3f8; margin: 0; }
QScrollBar::handle:vertical { background: #b7c9dc; border-radius: 4px; min-height: 26px; margin: 2px 3px; }
QScrollBar::handle:vertical:hover { background: #8fb0d2; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar:horizontal { height: 14px; background: #eef3f8; margin: 0; }
QScrollBar::handle:horizontal { background: #b7c9dc; border-radius: 4px; min-width: 26px; margin: 3px 2px; }
)")
        .arg(listSelection().name());
}

// %1 is the highlight fill, %2 its border, and %3 serves both disabled text and separators. The
// item's left padding and the separator's left margin are both 30px, which clears the indicator:
// it starts at 6px and is 14px wide, so it ends at 20px.
QString menuStyleSheet() {
    return QString(R"(
QMenu { background: transparent; border: 1px solid #6d7f92; padding: 2px; font-size: 12px; color: #1e2a36; }
QMenu::item { padding: 4px 24px 4px 30px; border: 1px solid transparent; background: transparent; }
QMenu::item:selected { background: %1; border: 1px solid %2; color: #0e2236; }
QMenu::item:disabled { color: %3; }
QMenu::item:disabled:selected { background: #f4f4f4; border-color: #d0d0d0; }
QMenu::separator { height: 1px; background: %3; margin: 3px 2px 3px 30px; }
QMenu::indicator { width: 14px; height: 14px; left: 6px; }
)")
        .arg(menuHighlightFill().name(), menuHighlightPen().name(), menuSeparator().name());
}

// The handle's -8px side margins let it overhang the 4px groove: 8 + 4 + 8 = 20px, within the 22px
// minimum width.
QString sliderStyleSheet() {
    return R"(
QSlider:vertical { background: transparent; min-width: 22px; }
QSlider::groove:vertical { width: 4px; border-radius: 2px; margin: 7px 0;
    background: #dfe7ef; border: 1px solid #9fb1c3; }
QSlider::handle:vertical { height: 12px; margin: -1px -8px; border-radius: 3px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5d9de0, stop:1 #2f6fb3);
    border: 1px solid #1f4f85; }
QSlider::handle:vertical:hover { background: #3f86d0; }
)";
}

} // namespace hv
