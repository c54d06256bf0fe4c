#pragma once

// Tip of the Day: one of the thirteen tips, "Next Tip" to walk on, and the "Show this screen at
// startup" box that is stored into "ShowTip" when the dialog is closed.

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QLabel;

namespace hv {

class CTipDlg : public QDialog {
    Q_OBJECT
public:
    CTipDlg(uint32_t firstTip, bool showAtStartup, QWidget* parent = nullptr);

    uint32_t currentTip() const { return m_tip; }
    bool showAtStartup() const;
    void nextTip();

private:
    void showTip();

    uint32_t m_tip;
    QLabel* m_text = nullptr;
    QCheckBox* m_show = nullptr;
};

} // namespace hv
