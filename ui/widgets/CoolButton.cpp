/*
 * Draws a button as underlined text, with its colour taken from two flags. Mouse and click
 * handlers set the flags and ask for a repaint, and paintEvent() reads them through textColor().
 * linkFont() serves both measuring and painting, so the size asked for matches the text drawn.
 */
#include "ui/widgets/CoolButton.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

namespace hv {

CCoolButton::CCoolButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // A link followed from the keyboard counts as visited too.
    connect(this, &QAbstractButton::clicked, this, [this] {
        m_visited = true;
        update();
    });
}

void CCoolButton::setBold(bool bold) {
    m_bold = bold;
    // Bold text is wider, so the layout has to ask for the size again.
    updateGeometry();
    update();
}

QFont CCoolButton::linkFont() const {
    QFont f = font();
    f.setUnderline(true);
    f.setBold(m_bold);
    return f;
}

// Visited wins over hover: a link once clicked no longer brightens under the pointer.
QColor CCoolButton::textColor() const {
    if (m_visited)
        return visitedColor();
    return m_hover ? hoverColor() : normalColor();
}

// The margin leaves room for the side insets and the focus frame: a text of 50x14 asks for 54x18.
QSize CCoolButton::sizeHint() const {
    const QFontMetrics metrics(linkFont());
    return {metrics.horizontalAdvance(text()) + 4, metrics.height() + 4};
}

void CCoolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(linkFont());
    const QRect area = rect().adjusted(1, 0, -1, 0);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    if (!isEnabled()) {
        // Embossed: the light colour one pixel down and right, the shadow colour in place.
        painter.setPen(palette().color(QPalette::Light));
        painter.drawText(area.translated(1, 1), flags, text());
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawText(area, flags, text());
        // A disabled link skips the state colours and the focus frame.
        return;
    }
    painter.setPen(textColor());
    painter.drawText(area, flags, text());
    // The focus frame shows only once the user moves through the window with the keyboard.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setPen(QPen(textColor(), 1, Qt::DotLine));
        // The outline is drawn one pixel past the rectangle's size, so without the reduction its
        // right and bottom edges would fall outside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

// A left press marks the link at once, even if the button is released elsewhere and no click
// follows. The base class must still get the event, as it makes the click.
void CCoolButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_visited = true;
        update();
    }
    QAbstractButton::mousePressEvent(event);
}

void CCoolButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CCoolButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace hv
