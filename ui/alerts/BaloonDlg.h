#pragma once

// CBaloonDlg: the notice that a packet was blocked (template 1416), or that outbound e-mail is blocked
// (1229). A click anywhere on it closes it; "More Information ..." closes it and shows the firewall
// log; "Do not display these alerts again" is read by the model when it closes. The model's 10-second
// tick closes it unless the pointer is over it.

#include "events/AlertCenter.h"
#include "events/AlertViews.h"
#include "ui/alerts/AlertWindow.h"

class QCheckBox;

namespace hv {

class CCoolButton;

class CBaloonDlg : public AlertFrame {
    Q_OBJECT
public:
    static QSize sizeFor(uint32_t templateId);

    CBaloonDlg(AlertCenter& center, const AlertWindowContent& content);

    QAbstractButton* okButton() const override { return nullptr; }
    CCoolButton* moreInformation() const { return m_more; }
    QCheckBox* doNotDisplayBox() const { return m_doNotDisplay; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    AlertCenter& m_center;
    CCoolButton* m_more = nullptr;
    QCheckBox* m_doNotDisplay = nullptr;
};

} // namespace hv
