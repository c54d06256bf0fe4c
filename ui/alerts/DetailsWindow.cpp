/*
 * Provides the common frame of the full windows: header picture, optional grey band about a
 * program, and a body that derived windows fill from top to bottom. A derived constructor first
 * joins the body to the frame, with or without the band, then adds its boxes and buttons. Only
 * after that may the window be shown, because showing it measures the finished layout and fixes
 * the size. The file path and publisher found for the band are kept for the links and for the
 * later question of whom to trust.
 */
#include "ui/alerts/DetailsWindow.h"

#include "platform/StringTable.h"
#include "rules/App.h"
#include "trust/Publishers.h"
#include "ui/alerts/CertificateDlg.h"
#include "ui/alerts/WebSearch.h"
#include "ui/widgets/CoolButton.h"
#include "ui/widgets/PlainText.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace hv {

namespace {

constexpr int kHeaderHeight = 54;
constexpr int kBandMargin = 14;

} // namespace

// Without a description the path itself is the name, and a version is appended in both cases:
// "Editor" with version "2.1" gives "Editor 2.1".
std::string programNameLine(const std::string& path) {
    const CHVApp app(path);
    std::string line = app.m_description.empty() ? path : app.m_description;
    if (!app.m_version.empty())
        line += " " + app.m_version;
    return line;
}

DetailsWindow::DetailsWindow(AlertCenter& center, uint32_t headerImage) : m_center(center) {
    setFixedWidth(kWidth);
    m_frame = new QVBoxLayout(this);
    m_frame->setContentsMargins(1, 1, 1, 12);
    m_frame->setSpacing(0);
    m_frame->addWidget(new HeaderPicture(headerImage, kHeaderHeight, true, this));
    // The body layout is not yet part of the frame. addSubject or addBodyWithoutSubject appends
    // it, so that the band can come between header and body; a derived window calls one of the
    // two, once.
    m_body = new QVBoxLayout;
    m_body->setContentsMargins(kBandMargin, 10, kBandMargin, 0);
    m_body->setSpacing(8);
}

void DetailsWindow::addSubject(const QString& caption, const std::string& filePath,
                               const std::string& nameSource) {
    m_filePath = filePath;
    m_publisher = m_center.context().publisher(filePath);
    const bool verified = m_publisher.state == kPublisherVerified;
    // The window's width less the band's margins and the one-pixel frame on both sides: 460 - 28 -
    // 2 = 430.
    const int textWidth = kWidth - 2 * kBandMargin - 2;

    auto* band = new GreyBand(true, this);
    auto* grid = new QGridLayout(band);
    grid->setContentsMargins(kBandMargin, 10, kBandMargin, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    m_caption = new QLabel(caption, band);
    m_caption->setObjectName(QStringLiteral("caption"));
    grid->addWidget(m_caption, 0, 0, 1, 2);

    m_webSearch = new CCoolButton(QStringLiteral("Web Search"), band);
    m_certificate = new CCoolButton(QStringLiteral("View certificate"), band);
    // The wider of the two links sets the width of the right column. With links of 90 pixels the
    // name line gets 430 - 90 - 10 = 330, where 10 is the grid's horizontal spacing.
    const int linkWidth = qMax(m_webSearch->sizeHint().width(), m_certificate->sizeHint().width());
    m_nameLine = boldLabel(QString(), band);
    m_nameLine->setObjectName(QStringLiteral("name"));
    // The uncut name is kept apart from the label, which may hold only its beginning; the tooltip
    // shows all of it.
    m_fullName = fromStd(programNameLine(nameSource));
    m_nameLine->setText(elideWithDots(m_fullName, m_nameLine->fontMetrics(), textWidth - linkWidth - 10));
    m_nameLine->setToolTip(plainToolTip(m_fullName));
    grid->addWidget(m_nameLine, 1, 0);
    grid->addWidget(m_webSearch, 1, 1, Qt::AlignRight);

    m_publisherLine = new QLabel(band);
    m_publisherLine->setObjectName(QStringLiteral("publisher"));
    // By default a QLabel guesses whether its text is rich text. Plain format shows markup
    // characters in a publisher's name as they are.
    m_publisherLine->setTextFormat(Qt::PlainText);
    const QString publisher = publisherLineText(m_publisher.text());
    // Without a verified publisher the certificate link is hidden and the line takes the whole width.
    m_publisherLine->setText(elideWithDots(publisher, m_publisherLine->fontMetrics(),
                                           verified ? textWidth - linkWidth - 10 : textWidth));
    m_publisherLine->setToolTip(plainToolTip(publisher));
    grid->addWidget(m_publisherLine, 2, 0, 1, verified ? 1 : 2);
    grid->addWidget(m_certificate, 2, 1, Qt::AlignRight);
    m_certificate->setVisible(verified);
    m_trust = new QCheckBox(QStringLiteral("Trust this Publisher"), band);
    m_trust->setVisible(verified);
    grid->addWidget(m_trust, 3, 0, 1, 2);
    grid->setColumnStretch(0, 1);

    // The path is read from the member when the link is clicked, not captured here.
    connect(m_webSearch, &QAbstractButton::clicked, this,
            [this] { openWebSearch(m_center.context().reg, m_filePath); });
    connect(m_certificate, &QAbstractButton::clicked, this, [this] { showCertificate(m_filePath, this); });
    m_frame->addWidget(band);
    m_frame->addLayout(m_body);
}

void DetailsWindow::addBodyWithoutSubject() {
    m_frame->addLayout(m_body);
}

QPlainTextEdit* DetailsWindow::addTextBox(const QString& text, bool heading, int lines) {
    if (heading)
        m_body->addWidget(new QLabel(QStringLiteral("Additional Information:"), this));
    auto* box = new QPlainTextEdit(text, this);
    box->setReadOnly(true);
    box->setFocusPolicy(Qt::ClickFocus);
    // Tall enough for the whole text at the window's width, and at least `lines` lines.
    const int textWidth = kWidth - 2 * kBandMargin - 2 - 2 * int(box->document()->documentMargin()) - 8;
    // The height of 100000 is only a generous bound for wrapping; the rectangle that comes back is
    // as tall as the wrapped text needs.
    const QRect needed =
        box->fontMetrics().boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, text);
    // With a line spacing of 15, three lines give at least 45 pixels. A document margin of 4 then
    // makes the fixed height 45 + 8 + 10 = 63.
    const int height = qMax(needed.height(), box->fontMetrics().lineSpacing() * lines);
    box->setFixedHeight(height + 2 * int(box->document()->documentMargin()) + 10);
    m_body->addWidget(box);
    return box;
}

QLineEdit* DetailsWindow::addPathBox(const std::string& path) {
    auto* box = new QLineEdit(fromStd(path), this);
    box->setObjectName(QStringLiteral("path"));
    box->setReadOnly(true);
    box->setFocusPolicy(Qt::ClickFocus);
    // Shows a long path from its beginning; the cursor would otherwise sit at the end and scroll
    // the start out of view.
    box->setCursorPosition(0);
    m_body->addWidget(box);
    return box;
}

QPushButton* DetailsWindow::addButton(QLayout* row, const QString& caption) {
    auto* button = new QPushButton(caption, this);
    button->setMinimumWidth(110);
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

std::string DetailsWindow::publisherToTrust() const {
    // The null test covers a window built without the band, which has no trust box.
    if (m_publisher.state != kPublisherVerified || !m_trust || !m_trust->isChecked())
        return {};
    return m_publisher.name;
}

void DetailsWindow::showCentred(const std::optional<AlertRect>& workArea) {
    // Wrapped labels make the height depend on the width, so the layout is asked for its height at
    // exactly kWidth; the plain size hint serves layouts without such a dependency.
    const int fitting = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidth)
                                                      : layout()->totalSizeHint().height();
    setFixedSize(kWidth, fitting);
    if (workArea) {
        // The size is already fixed here, so width() and height() are final. On an area from 0 to
        // 1920 the window starts at (1920 - 460) / 2 = 730; left and top are added because an area
        // need not begin at 0.
        const int x = workArea->left + (workArea->width() - width()) / 2;
        const int y = workArea->top + (workArea->height() - height()) / 2;
        move(x, y);
    }
    show();
    raise();
}

void DetailsWindow::finish() {
    // A second call changes nothing: the window is already hidden, and Qt deletes it only once.
    hide();
    deleteLater();
}

} // namespace hv
