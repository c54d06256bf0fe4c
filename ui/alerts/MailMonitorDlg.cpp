/*
 * Shows why outbound mail was stopped and carries the user's one answer to the mail model. Both
 * buttons lead to answer(), and closeUnanswered() handles a window that goes without a choice. The
 * two share m_closed, so whichever path runs first is the one that tells the model the details are
 * closed.
 */
#include "ui/alerts/MailMonitorDlg.h"

#include "ui/alerts/AlertArt.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace hv {

namespace {

const char kPatternText[] =
    "This activity is not consistent with email use patterns established during training "
    "and may indicate a virus, malware, or other infection.";
const char kChoiceText[] =
    "If you believe this activity may be malicious, select 'Block Outbound Emails'. Once the issue is "
    "resolved, turn e-mail delivery back on by clearing the 'Block all outbound emails' box in the "
    "settings.";

} // namespace

CMailMonitorDlg::CMailMonitorDlg(AlertCenter& center, const std::string& text)
    : DetailsWindow(center, kImageMailDetails) {
    setObjectName(QStringLiteral("mail-details"));
    addBodyWithoutSubject();
    QLabel* departure = wrappedLabel(fromStd(text), this);
    QFont bold = departure->font();
    bold.setBold(true);
    departure->setFont(bold);
    departure->setObjectName(QStringLiteral("message"));
    body()->addWidget(departure);
    body()->addWidget(wrappedLabel(QString::fromUtf8(kPatternText), this));
    body()->addWidget(wrappedLabel(QString::fromUtf8(kChoiceText), this));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_allow = addButton(row, QStringLiteral("Allow Outbound Emails"));
    m_block = addButton(row, QStringLiteral("Block Outbound Emails"));
    body()->addLayout(row);
    connect(m_allow, &QPushButton::clicked, this, [this] { answer(true); });
    connect(m_block, &QPushButton::clicked, this, [this] { answer(false); });
}

void CMailMonitorDlg::answer(bool allow) {
    // Once the window has been answered or closed, a late click must not change the mail state
    // again.
    if (m_closed)
        return;
    m_closed = true;
    if (allow)
        m_center.mail().allow();
    else
        m_center.mail().block();
    m_center.mailDetailsClosed();
    finish();
}

void CMailMonitorDlg::closeUnanswered() {
    if (!m_closed) {
        m_closed = true;
        // Only the end of the details is reported here. Neither allow() nor block() is called, so
        // closing the window makes no choice about the mail.
        m_center.mailDetailsClosed();
    }
    finish();
}

} // namespace hv
