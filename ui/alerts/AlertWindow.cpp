/*
 * Provides the parts that alert windows are built from: a grey band, a painted header that can
 * drag its window, a frame with its keyboard and close behaviour, and helpers for labels and text.
 * The header keeps only its image number and asks for a fresh picture at each paint, so it follows
 * changes of size and pixel ratio. The frame leaves the choice of the default button to okButton.
 */
#include "ui/alerts/AlertWindow.h"

#include "platform/StringTable.h"
#include "trust/Publishers.h"
#include "ui/alerts/AlertArt.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace hv {

GreyBand::GreyBand(bool dotted, QWidget* parent) : QWidget(parent), m_dotted(dotted) {
    QPalette grey = palette();
    // Both roles are set because child widgets inherit the palette and some of them fill with Base
    // rather than Window.
    grey.setColor(QPalette::Window, kBandGrey);
    grey.setColor(QPalette::Base, kBandGrey);
    setPalette(grey);
}

void GreyBand::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBandGrey);
    painter.setPen(QPen(kBandLine, 1, m_dotted ? Qt::DotLine : Qt::SolidLine));
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

HeaderPicture::HeaderPicture(uint32_t image, int height, bool dragsWindow, QWidget* parent)
    : QWidget(parent), m_image(image), m_drags(dragsWindow) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(headerTitle(image));
    if (dragsWindow)
        setCursor(Qt::SizeAllCursor);
}

void HeaderPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, headerPicture(m_image, width(), height(), devicePixelRatioF()));
}

void HeaderPicture::mousePressEvent(QMouseEvent* event) {
    if (!m_drags || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // The window system moves the window where it can; elsewhere the moves below do.
    if (QWindow* handle = window()->windowHandle(); handle && handle->startSystemMove())
        return;
    // Keeps the cursor's offset from the window's corner: a press at (510, 310) on a window at
    // (500, 300) stores (10, 10), which mouseMoveEvent subtracts from each new cursor position.
    m_grab = event->globalPosition().toPoint() - window()->pos();
}

void HeaderPicture::mouseMoveEvent(QMouseEvent* event) {
    if (m_drags && (event->buttons() & Qt::LeftButton) && !m_grab.isNull())
        window()->move(event->globalPosition().toPoint() - m_grab);
}

AlertFrame::AlertFrame(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // Showing the window does not activate it, so a window that appears while the user types
    // elsewhere does not take the keystrokes.
    setAttribute(Qt::WA_ShowWithoutActivating);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
}

void AlertFrame::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return is consumed even when the button is missing, disabled or hidden, and Escape is
        // consumed without any effect.
        if (QAbstractButton* ok = okButton(); ok && ok->isEnabled() && ok->isVisible())
            ok->click();
        return;
    case Qt::Key_Escape:
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void AlertFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(kBandLine);
    // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle, so it is
    // shrunk by one to keep them inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// The windows end only through their buttons; the window system's close request is refused.
void AlertFrame::closeEvent(QCloseEvent* event) {
    event->ignore();
}

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Plain text keeps Qt from reading angle brackets in the text as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLabel* boldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// With an empty name the text begins with the space of its suffix. Dropping leading spaces avoids
// a double gap after the prefix, and a text of spaces alone leaves just the prefix.
QString publisherLineText(const std::string& publisherText) {
    const size_t first = publisherText.find_first_not_of(' ');
    const std::string name = first == std::string::npos ? std::string() : publisherText.substr(first);
    return fromStd(loadString(kStringPublisherPrefix) + name);
}

QString elideWithDots(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // The longest prefix that fits with "..." appended, found by halving.
    int low = 0;
    int high = int(text.size());
    while (low < high) {
        // Rounding up is what ends the loop: with low 3 and high 4, rounding down would try 3
        // again and again. If not even one character fits, low stays 0 and the result is the dots
        // alone, even where they are wider than the limit.
        const int mid = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(text.left(mid) + "...") <= width)
            low = mid;
        else
            high = mid - 1;
    }
    return text.left(low) + "...";
}

} // namespace hv
