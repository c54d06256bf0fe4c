/*
 * Paints the small list pictures in code and hands them out as icons. listIcon() draws an image at
 * its first request and answers later ones from a cache; modeIcon() maps a number to one of the
 * three coloured discs and goes through the same cache.
 */
#include "ui/widgets/ListIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <map>

namespace hv {
namespace {

// Coordinates are fractions of the size, so one drawing serves every size; at 16 pixels the discs
// are 10.24 across.
QPixmap draw(ListImage image, int size) {
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined, and the shapes leave the corners uncovered.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    switch (image) {
    case ListImage::Inbound:
    case ListImage::Outbound: {
        // Both share the rounded tile and differ in colour and arrow: inbound points down to the
        // left, outbound up to the right.
        const bool in = image == ListImage::Inbound;
        p.setPen(Qt::NoPen);
        p.setBrush(in ? QColor(47, 111, 179) : QColor(46, 140, 75));
        p.drawRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.2, s * 0.2);
        p.setPen(QPen(Qt::white, s * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (in) {
            p.drawLine(QPointF(s * 0.72, s * 0.28), QPointF(s * 0.32, s * 0.68));
            p.drawPolyline(QPolygonF(
                {QPointF(s * 0.3, s * 0.38), QPointF(s * 0.3, s * 0.7), QPointF(s * 0.62, s * 0.7)}));
        } else {
            p.drawLine(QPointF(s * 0.3, s * 0.7), QPointF(s * 0.7, s * 0.3));
            p.drawPolyline(QPolygonF(
                {QPointF(s * 0.38, s * 0.3), QPointF(s * 0.7, s * 0.3), QPointF(s * 0.7, s * 0.62)}));
        }
        break;
    }
    // The title strip is drawn last, over the upper part of the framed body.
    case ListImage::Program:
        p.setPen(QPen(QColor(70, 100, 135), s * 0.08));
        p.setBrush(QColor(236, 243, 250));
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.16, s * 0.8, s * 0.7), s * 0.1, s * 0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(70, 120, 180));
        p.drawRect(QRectF(s * 0.14, s * 0.2, s * 0.72, s * 0.16));
        break;
    case ListImage::Allow:
    case ListImage::Filter:
    case ListImage::Deny: {
        const QColor fill = image == ListImage::Allow    ? QColor(46, 157, 75)
                            : image == ListImage::Filter ? QColor(232, 163, 23)
                                                         : QColor(210, 59, 59);
        // The rim is derived from the fill, so a changed colour keeps a matching darker edge.
        p.setPen(QPen(fill.darker(130), s * 0.07));
        p.setBrush(fill);
        p.drawEllipse(QRectF(s * 0.18, s * 0.18, s * 0.64, s * 0.64));
        break;
    }
    case ListImage::Site:
        p.setPen(QPen(QColor(60, 110, 165), s * 0.08));
        p.setBrush(QColor(220, 234, 248));
        p.drawEllipse(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76));
        // The line and the narrow ellipse cross the disc and make it a globe. The ellipse is
        // filled with the same brush, so it covers the middle of the line drawn before it.
        p.drawLine(QPointF(s * 0.12, s * 0.5), QPointF(s * 0.88, s * 0.5));
        p.drawEllipse(QRectF(s * 0.34, s * 0.12, s * 0.32, s * 0.76));
        break;
    }
    return pixmap;
}

} // namespace

// Pixmaps belong to the GUI thread, and the cache has no lock, so call this from that thread only.
QIcon listIcon(ListImage image) {
    static std::map<ListImage, QIcon> cache;
    auto it = cache.find(image);
    if (it != cache.end())
        return it->second;
    QIcon icon;
    // The larger drawing serves screens with two pixels to the unit, where a 16-unit icon needs 32
    // pixels.
    for (int size : {16, 32})
        icon.addPixmap(draw(image, size));
    return cache[image] = icon;
}

// Only 2 and 4 have pictures of their own; any other number, such as 0 or 3, shows the filter
// disc.
QIcon modeIcon(int image) {
    switch (image) {
    case 2:
        return listIcon(ListImage::Allow);
    case 4:
        return listIcon(ListImage::Deny);
    default:
        return listIcon(ListImage::Filter);
    }
}

} // namespace hv
