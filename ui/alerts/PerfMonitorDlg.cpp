/*
 * Presents a performance anomaly and passes the user's choice to the core's perfDetails() object.
 * Each of the three buttons has its own handler, and all of them end in done(), which marks the
 * window closed, releases the program's details and finishes the window. closeUnanswered() takes
 * the same exit without an answer. The question and the report go through replaceable functions,
 * so the flow of terminate() can run without message boxes.
 */
#include "ui/alerts/PerfMonitorDlg.h"

#include "platform/StringTable.h"
#include "ui/alerts/AlertArt.h"
#include "ui/widgets/PlainText.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace hv {

namespace {

constexpr uint32_t kStringTerminateQuestion = 3200;
constexpr uint32_t kStringNotCompleted = 3201;
constexpr uint32_t kStringSuspended = 3202;
const char kAdvice[] =
    "Select 'Ignore' to allow process activity to continue. Select 'Restrict' to block this "
    "process from accessing the Internet. Select 'Terminate' to end the process and any "
    "related applications.";

// The question names the program by its version description, which the program's maker chose.
bool askYesNo(QWidget* parent, const QString& text) {
    // No is the default button, and only an explicit Yes counts, so pressing Enter by reflex does
    // not end a process.
    return plainMessageBox(parent, QMessageBox::Warning, QStringLiteral("Halvane"), text,
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void tell(QWidget* parent, const QString& text) {
    plainMessageBox(parent, QMessageBox::Warning, QStringLiteral("Halvane"), text, QMessageBox::Ok);
}

} // namespace

CPerfMonitorDlg::CPerfMonitorDlg(AlertCenter& center, const PerfAlertFields& fields, const std::string& path)
    : DetailsWindow(center, kImagePerfDetails), m_fields(fields), m_confirm(askYesNo), m_report(tell) {
    setObjectName(QStringLiteral("perf-details"));
    addSubject(QStringLiteral("The following system anomaly has been detected:"), path, path);
    addPathBox(path);
    addTextBox(fromStd(fields.message), true, 3);
    body()->addWidget(wrappedLabel(QString::fromUtf8(kAdvice), this));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_ignore = addButton(row, QStringLiteral("Ignore"));
    m_restrict = addButton(row, QStringLiteral("Restrict"));
    m_terminate = addButton(row, QStringLiteral("Terminate"));
    for (QPushButton* button : {m_ignore, m_restrict, m_terminate})
        button->setMinimumWidth(96);
    // Asked once, while the window is built; the button is not updated afterwards.
    m_terminate->setEnabled(m_center.perfDetails().canTerminate(path));
    body()->addLayout(row);
    connect(m_ignore, &QPushButton::clicked, this, [this] { ignore(); });
    connect(m_restrict, &QPushButton::clicked, this, [this] { restrict(); });
    connect(m_terminate, &QPushButton::clicked, this, [this] { terminate(); });
}

void CPerfMonitorDlg::ignore() {
    if (m_closed)
        return;
    m_center.perfDetails().ignore(m_fields, publisherToTrust());
    done();
}

void CPerfMonitorDlg::restrict() {
    if (m_closed)
        return;
    m_center.perfDetails().restrict(filePath());
    done();
}

void CPerfMonitorDlg::terminate() {
    if (m_closed)
        return;
    const QString question =
        fromStd(formatString(kStringTerminateQuestion, {fullName().toStdString(), m_fields.pid}));
    // Answering No, or having no confirm function set, skips the termination but still reaches
    // done(), so the window closes either way.
    if (m_confirm && m_confirm(this, question)) {
        switch (m_center.perfDetails().terminate(m_fields.pid, filePath())) {
        case TerminateOutcome::Suspended:
            m_report(this, fromStd(loadString(kStringSuspended)));
            break;
        case TerminateOutcome::Failed:
            m_report(this, fromStd(loadString(kStringNotCompleted)));
            break;
        // These two outcomes close the window without a message.
        case TerminateOutcome::Ended:
        case TerminateOutcome::SystemProcess:
            break;
        }
    }
    done();
}

void CPerfMonitorDlg::done() {
    // Set before the calls below, so that a click or a close arriving while they run finds the
    // window already answered.
    m_closed = true;
    // Pairs with the open() in QtAlertViews::showPerfDetails. An open details window keeps its
    // program from getting another, so every way out of this window has to pass here.
    m_center.perfDetails().close(filePath());
    finish();
}

void CPerfMonitorDlg::closeUnanswered() {
    if (!m_closed)
        done();
}

} // namespace hv
