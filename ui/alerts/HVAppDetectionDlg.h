#pragma once

// CHVAppDetectionDlg: the application access window of a network alert (template 1199 for an
// application, 1230 for a parent application of kinds 11 and 17). It shows the blocked packet and the
// program, and answers through the alert model with "Allow Access" or "Block Access", for good when
// "Remember this setting" is ticked and the file still exists, else for this run.

#include "events/QueueItem.h"
#include "ui/alerts/DetailsWindow.h"

#include <memory>

namespace hv {

class CHVAppDetectionDlg : public DetailsWindow {
    Q_OBJECT
public:
    CHVAppDetectionDlg(AlertCenter& center, std::unique_ptr<AccessDetails> details, uint32_t templateId);

    void closeUnanswered() override;

    QCheckBox* rememberBox() const { return m_remember; }
    QPushButton* allowButton() const { return m_allow; }
    QPushButton* blockButton() const { return m_block; }
    QAbstractButton* okButton() const override;
    const CHVPacket& packet() const { return m_details->packet; }
    // The texts of the first and (parent applications only) second box.
    QString firstText() const;
    QString secondText() const;

private:
    void answer(bool allow);

    std::unique_ptr<AccessDetails> m_details;
    QCheckBox* m_remember = nullptr;
    QPushButton* m_allow = nullptr;
    QPushButton* m_block = nullptr;
    QPlainTextEdit* m_first = nullptr;
    QPlainTextEdit* m_second = nullptr;
};

// The text 1327 of a packet: "<date> <time> HV has blocked incoming|outgoing <protocol> packet from
// <source> to <destination>".
std::string blockedPacketLine(const CHVPacket& packet);

} // namespace hv
