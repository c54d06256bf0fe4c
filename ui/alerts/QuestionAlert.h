#pragma once

// The four question alerts share one window: header picture, the grey band with the bold application
// name, the publisher line and "Trust this Publisher", the message, "Do not ask again" on the repeat
// templates, the Allow and Block buttons and the "Details/Options" link. Every click goes to the alert
// model, which decides what it means; the countdown's captions come back from it too.

#include "events/AlertCenter.h"
#include "events/AlertViews.h"
#include "ui/alerts/AlertWindow.h"

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace hv {

class CCoolButton;

class QuestionAlert : public AlertFrame {
    Q_OBJECT
public:
    // The window's size, fixed per kind and template, so that the model can place it before it exists.
    static QSize sizeFor(AlertKind kind, uint32_t templateId);

    QuestionAlert(AlertCenter& center, const AlertWindowContent& content);

    AlertKind kind() const { return m_kind; }
    void setCaption(AlertButton button, const std::string& caption);

    QAbstractButton* okButton() const override;
    QPushButton* allowButton() const { return m_allow; }
    QPushButton* blockButton() const { return m_block; }
    CCoolButton* detailsLink() const { return m_details; }
    QCheckBox* trustBox() const { return m_trust; }
    QCheckBox* doNotAskAgainBox() const { return m_doNotAskAgain; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* messageLabel() const { return m_message; }

private:
    QWidget* makeBand(const AlertWindowContent& content);
    void addMessage(QVBoxLayout* body, const AlertWindowContent& content);
    void addButtons(QVBoxLayout* body, const AlertWindowContent& content);
    QString messageOf(const AlertWindowContent& content) const;

    AlertCenter& m_center;
    AlertKind m_kind;
    QLabel* m_name = nullptr;
    QLabel* m_message = nullptr;
    QCheckBox* m_trust = nullptr;
    QCheckBox* m_doNotAskAgain = nullptr;
    QPushButton* m_allow = nullptr;
    QPushButton* m_block = nullptr;
    CCoolButton* m_details = nullptr;
};

// The application alert (templates 1412 and 1413): network access or a process operation.
class CAppBaloonDlg : public QuestionAlert {
    Q_OBJECT
public:
    using QuestionAlert::QuestionAlert;
};

// The process-start alert (templates 1410 and 1411): a program not seen during training starts.
class CUnkBaloonDlg : public QuestionAlert {
    Q_OBJECT
public:
    using QuestionAlert::QuestionAlert;
};

// The performance alert (template 1235): a process departs from its baseline.
class CPerfBaloonDlg : public QuestionAlert {
    Q_OBJECT
public:
    using QuestionAlert::QuestionAlert;
};

// The e-mail alert (template 1221): unusual outbound e-mail; delivery is stopped while it is shown.
class CMailBaloonDlg : public QuestionAlert {
    Q_OBJECT
public:
    using QuestionAlert::QuestionAlert;
};

} // namespace hv
