/*
 * Asks for a verdict on one process event and returns the event to the alert model together with
 * the answer. The window owns the ProcessDetails while the question is open, and an empty
 * m_details marks it as settled. answer() and closeUnanswered() both move the details out, so the
 * model gets them back once. Process starts differ from other activity in picture, caption and the
 * source of the path.
 */
#include "ui/alerts/ProcessMonitorDlg.h"

#include "driver/PermissionBlockLayout.h"
#include "events/DSManager.h"
#include "platform/StringTable.h"
#include "platform/TextFormat.h"
#include "ui/alerts/AlertArt.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace hv {

namespace {

constexpr uint32_t kStringProductName = 1174;
const char kAdvice[] =
    "If this event is not related to legitimate system use, select 'Block' and investigate "
    "the issue further.";

bool isStart(const ProcessDetails& details) {
    return details.activity.type() == kProcessStartType;
}

} // namespace

// The base class reads the details before they are moved into m_details, and m_headerImage reads
// them from there afterwards. This relies on m_details being declared before m_headerImage.
CProcessMonitorDlg::CProcessMonitorDlg(AlertCenter& center, std::unique_ptr<ProcessDetails> details)
    : DetailsWindow(center, isStart(*details) ? kImageProcessStartDetails : kImageProcessDetails),
      m_details(std::move(details)),
      m_headerImage(isStart(*m_details) ? kImageProcessStartDetails : kImageProcessDetails) {
    setObjectName(isStart(*m_details) ? QStringLiteral("process-start-details")
                                      : QStringLiteral("process-details"));
    const ProcessActivity& activity = m_details->activity;
    std::string path = isStart(*m_details) ? m_center.policy().SubjectPath(activity) : activity.path();
    const bool known = !path.empty();
    // With no path to show, the process number stands in for it: pid 812 gives "PID 812".
    if (!known)
        path = formatText("PID %d", {activity.pid()});
    // The product's name without its version: "Halvane has detected an unknown process:".
    std::string product = loadString(kStringProductName);
    // Cuts at the first blank; a name without one stays whole.
    if (const size_t blank = product.find(' '); blank != std::string::npos)
        product.resize(blank);
    const QString caption =
        isStart(*m_details) ? fromStd(product + " has detected an unknown process:")
                            : QStringLiteral("Activity related to the following process has been blocked:");
    addSubject(caption, path, path);
    addPathBox(path);
    addTextBox(fromStd(m_details->message), true, 3);
    body()->addWidget(wrappedLabel(QString::fromUtf8(kAdvice), this));
    m_remember = new QCheckBox(QStringLiteral("Remember this setting"), this);
    m_remember->setChecked(true);
    // Without a path there is no file to attach a lasting rule to. The box stays ticked while
    // disabled, which is why answer() tests isEnabled() as well as isChecked().
    m_remember->setEnabled(known);
    body()->addWidget(m_remember);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_allow = addButton(row, QStringLiteral("Allow"));
    m_block = addButton(row, QStringLiteral("Block"));
    body()->addLayout(row);
    connect(m_allow, &QPushButton::clicked, this, [this] { answer(true); });
    connect(m_block, &QPushButton::clicked, this, [this] { answer(false); });
}

void CProcessMonitorDlg::answer(bool allow) {
    if (!m_details)
        return;
    // A publisher is taken over only together with Allow; after Block the string stays empty and
    // the trust step below is skipped.
    const std::string trusted = allow ? publisherToTrust() : std::string();
    const bool remember = m_remember->isEnabled() && m_remember->isChecked();
    // Ownership goes to the model here, so a second click stops at the check above.
    m_center.processDetailsAnswered(std::move(m_details), allow, remember);
    if (!trusted.empty())
        m_center.trustPublisher(trusted);
    finish();
}

void CProcessMonitorDlg::closeUnanswered() {
    // Details still held mean that nobody answered; the model gets them back without a verdict.
    if (m_details)
        m_center.processDetailsClosed(std::move(m_details));
    finish();
}

} // namespace hv
