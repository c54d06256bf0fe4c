/*
 * Builds the small notice window from a template id and ready-made texts, and turns what the user
 * does on it into calls on the alert center. The window keeps no answer of its own: a toggle of
 * the check box is passed on at once, and the link and a click on the bare surface only report
 * themselves. Hiding or deleting the window is not done here.
 */
#include "ui/alerts/BaloonDlg.h"

#include "ui/alerts/AlertArt.h"
#include "ui/widgets/CoolButton.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace hv {

namespace {

constexpr int kWidth = 340;

} // namespace

// Static, so the size can be asked for before a window exists; the constructor fixes the window to
// the same value. The mail notice is 204 pixels high, a notice of another template 196.
QSize CBaloonDlg::sizeFor(uint32_t templateId) {
    return {kWidth, templateId == kLayoutBlockedMailNotice ? 204 : 196};
}

CBaloonDlg::CBaloonDlg(AlertCenter& center, const AlertWindowContent& content) : m_center(center) {
    setObjectName(QStringLiteral("alert-notice"));
    setFixedSize(sizeFor(content.templateId));
    setCursor(Qt::PointingHandCursor);
    const bool mail = content.templateId == kLayoutBlockedMailNotice;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 8);
    layout->setSpacing(0);
    layout->addWidget(new HeaderPicture(mail ? kImageMailNotice : kImageNotice, 46, false, this));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 8, 12, 0);
    body->setSpacing(6);
    // An empty name adds no label, so the message then starts at the top of the body.
    if (!content.name.empty()) {
        QLabel* date = boldLabel(fromStd(content.name), this);
        date->setObjectName(QStringLiteral("name"));
        body->addWidget(date);
    }
    QLabel* message = wrappedLabel(fromStd(content.message), this);
    message->setObjectName(QStringLiteral("message"));
    body->addWidget(message);
    body->addStretch(1);
    m_doNotDisplay = new QCheckBox(QStringLiteral("Do not display these alerts again"), this);
    connect(m_doNotDisplay, &QCheckBox::toggled, this,
            [this](bool on) { m_center.setChecked(AlertKind::Notice, AlertCheck::DoNotDisplay, on); });
    m_more = new CCoolButton(QStringLiteral("More Information ..."), this);
    connect(m_more, &QAbstractButton::clicked, this, [this] { m_center.noticeMoreInformation(); });
    body->addWidget(m_more);
    body->addWidget(m_doNotDisplay);
    layout->addLayout(body, 1);
}

// A click on the notice itself, outside its check box and link, closes it.
void CBaloonDlg::mousePressEvent(QMouseEvent* event) {
    // Other buttons do nothing here, and the base handler is not called for them either.
    if (event->button() == Qt::LeftButton)
        m_center.noticeClicked();
}

} // namespace hv
