#pragma once

// CProcessMonitorDlg: the process details window (template 1233) of one held process operation or one
// unknown process start. "Allow" and "Block" give the operation its verdict through the alert model:
// remembered when "Remember this setting" is ticked and the file exists, else for this process only.

#include "events/ProcessAlertSink.h"
#include "ui/alerts/DetailsWindow.h"

#include <memory>

namespace hv {

class CProcessMonitorDlg : public DetailsWindow {
    Q_OBJECT
public:
    CProcessMonitorDlg(AlertCenter& center, std::unique_ptr<ProcessDetails> details);

    void closeUnanswered() override;

    QCheckBox* rememberBox() const { return m_remember; }
    QPushButton* allowButton() const { return m_allow; }
    QPushButton* blockButton() const { return m_block; }
    QAbstractButton* okButton() const override { return m_block; }
    uint32_t headerImage() const { return m_headerImage; }

private:
    void answer(bool allow);

    std::unique_ptr<ProcessDetails> m_details;
    uint32_t m_headerImage;
    QCheckBox* m_remember = nullptr;
    QPushButton* m_allow = nullptr;
    QPushButton* m_block = nullptr;
};

} // namespace hv
