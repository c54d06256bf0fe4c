#pragma once

// ui/alerts: the alert windows and the full windows (access, process, performance, e-mail details).
//
// The alert windows of the desktop: the alert model (AlertCenter) decides, these windows show what it
// decided and hand every click back to it. The countdowns are the model's (the application's timers
// call AlertCenter::Tick); the windows run no timer of their own. What the model asks of the main
// window goes to the main window link once the main window exists.
//
// The screen's work area and the pointer's position come from replaceable sources, so that tests can
// place the windows on a screen of their own.

#include "events/AlertCenter.h"
#include "events/AlertViews.h"
#include "ui/mainwindow/MainWindowLink.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace hv {

class QuestionAlert;

class QtAlertViews : public AlertViews {
public:
    using WorkAreaSource = std::function<std::optional<QRect>()>;
    using PointerSource = std::function<QPoint()>;
    // The changed-application question; true accepts the file as it is now.
    using ChangedQuestion = std::function<bool(const CHVApp& app, uint32_t change)>;

    QtAlertViews();
    ~QtAlertViews() override;

    // The model the windows report to; set before the first alert.
    void attach(AlertCenter& center) { m_center = &center; }
    // The model is going: windows made from now on are refused, and closeAll hands nothing back.
    void detach() { m_center = nullptr; }
    void setMainWindow(MainWindowLink* mainWindow) { m_mainWindow = mainWindow; }
    void setWorkAreaSource(WorkAreaSource source) { m_workArea = std::move(source); }
    void setPointerSource(PointerSource source) { m_pointer = std::move(source); }
    void setChangedQuestion(ChangedQuestion question) { m_changedQuestion = std::move(question); }

    // The program ends: every full window hands back what it holds unanswered (a held operation is
    // refused for this once), and every window goes.
    void closeAll();

    // The window of an alert kind while it is shown, and the full windows open now.
    QWidget* alertWindow(AlertKind kind) const;
    std::vector<QWidget*> fullWindows() const;
    template <typename Window> std::vector<Window*> fullWindowsOf() const {
        std::vector<Window*> found;
        for (QWidget* window : fullWindows())
            if (auto* typed = qobject_cast<Window*>(window))
                found.push_back(typed);
        return found;
    }

    std::optional<AlertRect> workArea() const override;
    AlertPoint windowSize(AlertKind kind, uint32_t templateId) const override;
    bool showAlert(const AlertWindowContent& content) override;
    void setCaption(AlertKind kind, AlertButton button, const std::string& caption) override;
    void destroyAlert(AlertKind kind) override;
    bool pointerOver(AlertKind kind) const override;

    void showAccessWindow(std::unique_ptr<AccessDetails> details, uint32_t templateId) override;
    void showProcessDetails(std::unique_ptr<ProcessDetails> details) override;
    void showPerfDetails(const PerfAlertFields& fields) override;
    void showMailDetails(const std::string& text) override;
    bool askChangedApplication(const CHVApp& app, uint32_t change) override;

    void beep() override;
    void showFirewallLog() override;

private:
    void keep(QWidget* window);

    AlertCenter* m_center = nullptr;
    MainWindowLink* m_mainWindow = nullptr;
    WorkAreaSource m_workArea;
    PointerSource m_pointer;
    ChangedQuestion m_changedQuestion;
    std::array<QPointer<QWidget>, kAlertKindCount> m_alerts;
    std::vector<QPointer<QWidget>> m_full;
};

// The changed-application question as a small modal window: Yes accepts the file as it is now.
bool askChangedApplicationModal(const CHVApp& app, uint32_t change);

} // namespace hv
