#pragma once

// CMailMonitorDlg: the e-mail details window (template 1210) of unusual outbound e-mail. "Allow
// Outbound Emails" lets mail flow again and teaches the checkers the recent mail; "Block Outbound
// Emails" keeps it stopped. While the window exists the model's e-mail-details-open flag is set.

#include "ui/alerts/DetailsWindow.h"

namespace hv {

class CMailMonitorDlg : public DetailsWindow {
    Q_OBJECT
public:
    CMailMonitorDlg(AlertCenter& center, const std::string& text);

    void closeUnanswered() override;
    QPushButton* allowButton() const { return m_allow; }
    QPushButton* blockButton() const { return m_block; }
    QAbstractButton* okButton() const override { return m_block; }

private:
    void answer(bool allow);

    QPushButton* m_allow = nullptr;
    QPushButton* m_block = nullptr;
    bool m_closed = false;
};

} // namespace hv
