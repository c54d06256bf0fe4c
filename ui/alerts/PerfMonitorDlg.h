#pragma once

// CPerfMonitorDlg: the performance details window (template 1236) of a process that left its baseline.
// "Ignore" takes its recent samples into the baseline, "Restrict" cuts the program off the network and
// from process operations, "Terminate" ends it after the user confirms (suspending it when it cannot
// be ended). The answers are the core's (PerfDetailsAnswers); the window asks and reports.

#include "anomaly/PerfAlert.h"
#include "events/PerfDetailsAnswers.h"
#include "ui/alerts/DetailsWindow.h"

#include <functional>

namespace hv {

class CPerfMonitorDlg : public DetailsWindow {
    Q_OBJECT
public:
    // The question before "Terminate" (true: go on) and the report of its outcome; message boxes unless
    // replaced.
    using Confirm = std::function<bool(QWidget* parent, const QString& text)>;
    using Report = std::function<void(QWidget* parent, const QString& text)>;

    CPerfMonitorDlg(AlertCenter& center, const PerfAlertFields& fields, const std::string& path);

    void closeUnanswered() override;
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }
    void setReport(Report report) { m_report = std::move(report); }

    QPushButton* ignoreButton() const { return m_ignore; }
    QPushButton* restrictButton() const { return m_restrict; }
    QPushButton* terminateButton() const { return m_terminate; }
    QAbstractButton* okButton() const override { return m_ignore; }

private:
    void ignore();
    void restrict();
    void terminate();
    void done();

    PerfAlertFields m_fields;
    Confirm m_confirm;
    Report m_report;
    QPushButton* m_ignore = nullptr;
    QPushButton* m_restrict = nullptr;
    QPushButton* m_terminate = nullptr;
    bool m_closed = false;
};

} // namespace hv
