/*
 * Keeps the icon state in plain fields and copies it to a QSystemTrayIcon when there is one. Each
 * picture change goes through show(), which records it first. setModeIcon() sets the resting
 * picture and startFlash() loads a counter; tick() has to be called regularly, as it runs the
 * counter down, refreshes the tooltip and brings back a lost icon.
 */
#include "ui/mainwindow/TrayIcon.h"

#include "platform/StringTable.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

namespace hv {
namespace {

// String table id of the tooltip that replaces the loading text at the first tick.
constexpr uint32_t kTipTitle = 1174;

// The outline is given in fractions of the size, symmetrical about the middle: at 64 pixels it
// spans x from 6.4 to 57.6 and its tip is at (32, 62.08).
QPainterPath shield(qreal s) {
    QPainterPath path;
    path.moveTo(s * 0.5, s * 0.04);
    path.lineTo(s * 0.9, s * 0.18);
    path.lineTo(s * 0.9, s * 0.46);
    path.cubicTo(s * 0.9, s * 0.72, s * 0.72, s * 0.88, s * 0.5, s * 0.97);
    path.cubicTo(s * 0.28, s * 0.88, s * 0.1, s * 0.72, s * 0.1, s * 0.46);
    path.lineTo(s * 0.1, s * 0.18);
    path.closeSubpath();
    return path;
}

// `icon` indexes the colour tables directly, so it must be 0 to 3; the tables follow the order of
// the kTray constants.
QPixmap drawPicture(int icon, int size) {
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents; the corners outside the shield need this fill.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QColor fills[] = {QColor(255, 196, 40), QColor(46, 157, 75), QColor(47, 111, 179),
                            QColor(210, 59, 59)};
    const QColor edges[] = {QColor(180, 110, 0), QColor(29, 110, 51), QColor(28, 70, 120),
                            QColor(140, 30, 30)};
    // Line widths grow with the picture: the edge is 1 pixel at size 16 and 4 at size 64.
    p.setPen(QPen(edges[icon], s / 16));
    p.setBrush(fills[icon]);
    p.drawPath(shield(s));
    QPen mark(Qt::white, s / 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case kTrayActivity: // a spark: something was just logged
        p.setPen(QPen(QColor(150, 40, 0), s / 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(s * 0.55, s * 0.2), QPointF(s * 0.38, s * 0.52),
                                  QPointF(s * 0.6, s * 0.5), QPointF(s * 0.45, s * 0.8)}));
        break;
    case kTrayAllowAll: // a check mark
        p.drawPolyline(
            QPolygonF({QPointF(s * 0.3, s * 0.5), QPointF(s * 0.45, s * 0.65), QPointF(s * 0.7, s * 0.35)}));
        break;
    case kTrayFilter: // a funnel
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({QPointF(s * 0.28, s * 0.3), QPointF(s * 0.72, s * 0.3),
                                 QPointF(s * 0.56, s * 0.52), QPointF(s * 0.56, s * 0.75),
                                 QPointF(s * 0.44, s * 0.68), QPointF(s * 0.44, s * 0.52)}));
        break;
    default: // a bar: nothing passes
        p.drawLine(QPointF(s * 0.3, s * 0.5), QPointF(s * 0.7, s * 0.5));
        break;
    }
    return pixmap;
}

} // namespace

// Each size is drawn afresh, so thin marks stay sharp instead of being scaled.
QIcon trayPicture(int icon) {
    QIcon result;
    for (int size : {16, 22, 24, 32, 48, 64})
        result.addPixmap(drawPicture(icon, size));
    return result;
}

// All four pictures are made once here; a flash then only swaps finished icons.
CTrayIcon::CTrayIcon(QObject* parent) : QObject(parent) {
    for (int i = 0; i < 4; ++i)
        m_pictures[size_t(i)] = trayPicture(i);
}

CTrayIcon::~CTrayIcon() = default;

bool CTrayIcon::inTray() const {
    return m_tray && m_tray->isVisible();
}

// Also called by refreshToolTip() to make the icon again. The menu is kept for that and stays the
// caller's, since the tray icon does not take ownership, so it must outlive this object.
void CTrayIcon::add(QMenu* menu) {
    m_added = true;
    m_menu = menu;
    m_toolTip = "Loading ... please wait one minute";
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<QSystemTrayIcon>();
        m_tray->setContextMenu(menu);
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, &CTrayIcon::activated);
        m_tray->setIcon(m_pictures[size_t(m_icon)]);
        m_tray->setToolTip(m_toolTip);
        m_tray->show();
    }
    // Runs without a tray too, so currentIcon() gives the mode's picture either way.
    show(m_modeIcon);
}

// m_starting is true at first, so double-clicks do nothing until setStarting(false).
void CTrayIcon::activated(QSystemTrayIcon::ActivationReason reason) {
    if (!m_starting && reason == QSystemTrayIcon::DoubleClick)
        Q_EMIT restoreRequested();
}

void CTrayIcon::show(int icon) {
    m_icon = icon;
    if (m_tray)
        m_tray->setIcon(m_pictures[size_t(icon)]);
}

// During a flash the new mode is only stored; the last flash step reads it.
void CTrayIcon::setModeIcon(int icon) {
    m_modeIcon = icon;
    if (m_flash == 0)
        show(icon);
}

// A running flash is not lengthened: a call with the counter at 5 leaves it at 5.
void CTrayIcon::startFlash() {
    if (m_flash == 0)
        m_flash = kTrayFlashTicks;
}

void CTrayIcon::refreshToolTip() {
    m_toolTip = QString::fromStdString(loadString(kTipTitle));
    // A tray that went away (the desktop's panel restarted) and came back gets the icon again.
    if (!m_tray && m_added && QSystemTrayIcon::isSystemTrayAvailable()) {
        add(m_menu);
        // add() has just put the loading text back, so the real one is loaded again.
        m_toolTip = QString::fromStdString(loadString(kTipTitle));
    }
    if (m_tray) {
        if (!m_tray->isVisible()) {
            m_tray->show();
            // A returning icon takes up the flash picture in progress, or else the mode's.
            show(m_flash ? m_icon : m_modeIcon);
        }
        m_tray->setToolTip(m_toolTip);
    }
}

void CTrayIcon::tick() {
    refreshToolTip();
    if (m_flash <= 0)
        return;
    // From 12, the even counts 12 to 2 show the activity picture and the odd counts 11 to 3 the
    // block-all one; count 1 restores the mode's picture, so the twelfth tick ends the flash.
    const int c = m_flash--;
    if (c == 1)
        show(m_modeIcon);
    else
        show((c - 1) % 2 ? kTrayActivity : kTrayBlockAll);
}

} // namespace hv
