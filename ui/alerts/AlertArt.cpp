/*
 * Paints the header band of a window at any size: a gradient, a shield with a white symbol, and
 * two lines of text. An image number picks title, accent colour and symbol from one table.
 * headerPicture does the layout and calls drawSymbol, which passes the symbol's rectangle to a
 * small shape routine that scales to it. headerTitle reads the same table, so it returns the
 * picture's title before any shortening.
 */
#include "ui/alerts/AlertArt.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace hv {

namespace {

// Each value needs its own case in drawSymbol, which has no default and would leave the shield
// empty.
enum class Symbol { ArrowIn, ArrowOut, Parent, Process, Stop, Question, Anomaly, Mail, Info };

struct HeaderStyle {
    const char* title;
    QColor accent;
    Symbol symbol;
};

// An accent is the bright end of the band's gradient, and the dark end is derived from it.
// kRefused is used only together with the Stop symbol.
const QColor kNetwork(28, 86, 160);
const QColor kProcess(92, 62, 150);
const QColor kRefused(168, 40, 40);
const QColor kAnomaly(196, 104, 16);
const QColor kMail(18, 120, 120);
const QColor kNotice(70, 84, 104);

// Several images share colour and symbol and differ only in title: 3169 and kImageAccessOutbound
// both give kNetwork with ArrowOut, one as "Internet Access", the other as "Internet Access
// Blocked". A number without a case, kImageNotice among them, gets the "Traffic Blocked" style of
// the default.
HeaderStyle styleOf(uint32_t image) {
    switch (image) {
    case 3168:
        return {"Incoming Connection", kNetwork, Symbol::ArrowIn};
    case 3169:
        return {"Internet Access", kNetwork, Symbol::ArrowOut};
    case 3177:
        return {"Parent Program Access", kNetwork, Symbol::Parent};
    case 3171:
        return {"Process Activity", kProcess, Symbol::Process};
    case 3175:
        return {"Blocked Application", kRefused, Symbol::Stop};
    case 3170:
        return {"Blocked Activity", kRefused, Symbol::Stop};
    case 3166:
        return {"Unknown Program", kProcess, Symbol::Question};
    case 3167:
        return {"Blocked Program", kRefused, Symbol::Stop};
    case 3161:
        return {"System Anomaly", kAnomaly, Symbol::Anomaly};
    case 3159:
        return {"E-mail Anomaly", kMail, Symbol::Mail};
    case kImageAccessInbound:
        return {"Incoming Connection Blocked", kNetwork, Symbol::ArrowIn};
    case kImageAccessOutbound:
        return {"Internet Access Blocked", kNetwork, Symbol::ArrowOut};
    case kImageAccessParent:
        return {"Parent Program Blocked", kNetwork, Symbol::Parent};
    case kImageProcessDetails:
        return {"Process Activity Blocked", kProcess, Symbol::Process};
    case kImageProcessStartDetails:
        return {"Unknown Process Detected", kProcess, Symbol::Question};
    case kImagePerfDetails:
        return {"System Anomaly Detected", kAnomaly, Symbol::Anomaly};
    case kImageMailDetails:
        return {"Unusual Outbound E-mail", kMail, Symbol::Mail};
    case kImageMailNotice:
        return {"Outbound E-mail Blocked", kMail, Symbol::Mail};
    default:
        return {"Traffic Blocked", kNotice, Symbol::Info};
    }
}

// Runs clockwise from the top centre to the right shoulder, 18% down, and curves to the bottom
// point. The second curve mirrors the first with its control points in reverse order, and closing
// the path draws the left half of the top edge.
QPainterPath shieldPath(const QRectF& r) {
    QPainterPath path;
    path.moveTo(r.center().x(), r.top());
    path.lineTo(r.right(), r.top() + r.height() * 0.18);
    path.cubicTo(r.right(), r.top() + r.height() * 0.62, r.center().x() + r.width() * 0.25,
                 r.bottom() - r.height() * 0.08, r.center().x(), r.bottom());
    path.cubicTo(r.center().x() - r.width() * 0.25, r.bottom() - r.height() * 0.08, r.left(),
                 r.top() + r.height() * 0.62, r.left(), r.top() + r.height() * 0.18);
    path.closeSubpath();
    return path;
}

// The head takes half the height and the shaft 36% of the width. In a 100 by 100 rectangle
// pointing up, the tip is at y 0, the head's base at 50 and the tail at 100, with the shaft from x
// 32 to 68.
void drawArrow(QPainter& p, const QRectF& r, bool up) {
    const qreal cx = r.center().x();
    const qreal w = r.width();
    QPainterPath arrow;
    const qreal tip = up ? r.top() : r.bottom();
    const qreal base = up ? r.top() + r.height() * 0.5 : r.bottom() - r.height() * 0.5;
    const qreal tail = up ? r.bottom() : r.top();
    arrow.moveTo(cx, tip);
    arrow.lineTo(cx + w * 0.5, base);
    arrow.lineTo(cx + w * 0.18, base);
    arrow.lineTo(cx + w * 0.18, tail);
    arrow.lineTo(cx - w * 0.18, tail);
    arrow.lineTo(cx - w * 0.18, base);
    arrow.lineTo(cx - w * 0.5, base);
    arrow.closeSubpath();
    p.fillPath(arrow, Qt::white);
}

// Two squares of 55% of the width overlap in the middle: in a 100-wide square they span 0 to 55
// and 45 to 100. The filled one is drawn last and covers the outline's corner.
void drawParent(QPainter& p, const QRectF& r) {
    const qreal s = r.width() * 0.55;
    p.setPen(QPen(Qt::white, r.width() * 0.1));
    p.drawRect(QRectF(r.left(), r.top(), s, s));
    p.fillRect(QRectF(r.right() - s, r.bottom() - s, s, s), Qt::white);
}

void drawProcess(QPainter& p, const QRectF& r, const QPen& pen) {
    p.setPen(pen);
    p.drawEllipse(r.adjusted(r.width() * 0.12, r.height() * 0.12, -r.width() * 0.12, -r.height() * 0.12));
    // The brush is set only after the ring, which must stay hollow. The pen still outlines the
    // dot, so it comes out larger than its radius of 12%.
    p.setBrush(Qt::white);
    p.drawEllipse(r.center(), r.width() * 0.12, r.width() * 0.12);
}

void drawStop(QPainter& p, const QRectF& r, const QPen& pen) {
    p.setPen(pen);
    p.drawEllipse(r);
    // In a 100 by 100 rectangle the bar runs from (20, 80) to (80, 20). Its ends lie about 42 from
    // the centre, inside the circle's radius of 50.
    p.drawLine(QPointF(r.left() + r.width() * 0.2, r.bottom() - r.height() * 0.2),
               QPointF(r.right() - r.width() * 0.2, r.top() + r.height() * 0.2));
}

// A pulse line: level at 70% of the height, up to the top edge, down to the bottom edge, then
// level again at half height.
void drawAnomaly(QPainter& p, const QRectF& r, const QPen& pen) {
    p.setPen(pen);
    QPainterPath line;
    line.moveTo(r.left(), r.center().y() + r.height() * 0.2);
    line.lineTo(r.left() + r.width() * 0.3, r.center().y() + r.height() * 0.2);
    line.lineTo(r.left() + r.width() * 0.5, r.top());
    line.lineTo(r.left() + r.width() * 0.65, r.bottom());
    line.lineTo(r.left() + r.width() * 0.78, r.center().y());
    line.lineTo(r.right(), r.center().y());
    p.drawPath(line);
}

// Trimming 15% above and below turns a 100 by 100 square into a 100 by 70 envelope. The two lines
// from the upper corners to its centre form the flap.
void drawMail(QPainter& p, const QRectF& r) {
    const QRectF env = r.adjusted(0, r.height() * 0.15, 0, -r.height() * 0.15);
    p.setPen(QPen(Qt::white, r.width() * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawRect(env);
    p.drawLine(env.topLeft(), env.center());
    p.drawLine(env.topRight(), env.center());
}

void drawLetter(QPainter& p, const QRectF& r, const char* letter) {
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(int(r.height() * 1.05));
    p.setFont(f);
    p.setPen(Qt::white);
    // The font is slightly taller than the rectangle, so the text gets 4 units more on each side
    // to be centred in.
    p.drawText(r.adjusted(-4, -4, 4, 4), Qt::AlignCenter, letter);
}

void drawSymbol(QPainter& p, Symbol symbol, const QRectF& r, const QColor& accent) {
    // The shape routines change pen, brush and font. Saving and restoring keeps those changes out
    // of the text that headerPicture draws afterwards.
    p.save();
    const QPen pen(Qt::white, r.width() * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (symbol) {
    case Symbol::ArrowIn:
        drawArrow(p, r, false);
        break;
    case Symbol::ArrowOut:
        drawArrow(p, r, true);
        break;
    case Symbol::Parent:
        drawParent(p, r);
        break;
    case Symbol::Process:
        drawProcess(p, r, pen);
        break;
    case Symbol::Stop:
        drawStop(p, r, pen);
        break;
    case Symbol::Anomaly:
        drawAnomaly(p, r, pen);
        break;
    case Symbol::Mail:
        drawMail(p, r);
        break;
    case Symbol::Question:
        drawLetter(p, r, "?");
        break;
    case Symbol::Info:
        drawLetter(p, r, "i");
        break;
    }
    Q_UNUSED(accent);
    p.restore();
}

} // namespace

QString headerTitle(uint32_t image) {
    return QString::fromUtf8(styleOf(image).title);
}

QPixmap headerPicture(uint32_t image, int width, int height, qreal pixelRatio) {
    const HeaderStyle style = styleOf(image);
    // The pixmap is sized in device pixels: 400 by 50 at ratio 1.5 gives 600 by 75. With the ratio
    // set before the painter opens, all coordinates below stay in logical pixels.
    QPixmap pixmap(QSize(int(width * pixelRatio), int(height * pixelRatio)));
    pixmap.setDevicePixelRatio(pixelRatio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, width, height);
    // The gradient runs diagonally from the top left corner, and darker(150) divides the accent's
    // brightness by 1.5.
    band.setColorAt(0, style.accent.darker(150));
    band.setColorAt(1, style.accent);
    p.fillRect(QRectF(0, 0, width, height), band);

    // The shield keeps 5 pixels free above and below. At height 50 it is 40 high and 34.4 wide,
    // starting at x 10.
    const qreal shieldHeight = height - 10;
    const QRectF shieldRect(10, 5, shieldHeight * 0.86, shieldHeight);
    p.fillPath(shieldPath(shieldRect), QColor(255, 255, 255, 60));
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
    p.drawPath(shieldPath(shieldRect));
    // An inset of 27% on both sides leaves the symbol a square of 46% of the shield's width, about
    // 15.8 pixels at height 50. It uses the width for both sides because the shape routines expect
    // a square.
    const qreal inset = shieldRect.width() * 0.27;
    drawSymbol(p, style.symbol,
               QRectF(shieldRect.left() + inset, shieldRect.top() + shieldRect.height() * 0.24,
                      shieldRect.width() - 2 * inset, shieldRect.width() - 2 * inset),
               style.accent);

    QFont brand = p.font();
    // Integer division gives 12 at height 50. At height 30 it gives 7, and the minimum of 9
    // applies.
    brand.setPixelSize(qMax(9, height / 4));
    brand.setBold(false);
    p.setFont(brand);
    p.setPen(QColor(255, 255, 255, 170));
    const qreal textLeft = shieldRect.right() + 10;
    // The brand line is aligned to the bottom of the upper half and the title to the top of the
    // lower half, so the two meet at the middle whatever the height.
    p.drawText(QRectF(textLeft, 4, width - textLeft - 8, height / 2.0 - 2), Qt::AlignLeft | Qt::AlignBottom,
               QStringLiteral("HALVANE"));
    QFont title = p.font();
    // Height 50 gives 18 pixels; from height 30 down the minimum of 11 holds.
    title.setPixelSize(qMax(11, int(height * 0.36)));
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    // Measured with the bold title font itself, since the cut must match the width the text will
    // really take.
    const QFontMetricsF metrics(title);
    const QString text = metrics.elidedText(headerTitle(image), Qt::ElideRight, width - textLeft - 8);
    p.drawText(QRectF(textLeft, height / 2.0 - 1, width - textLeft - 8, height / 2.0 - 2),
               Qt::AlignLeft | Qt::AlignTop, text);
    return pixmap;
}

} // namespace hv
