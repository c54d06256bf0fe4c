/*
 * Creates, places and removes the desktop's alert and details windows on behalf of the alert
 * model. m_alerts has one slot per alert kind, so a new alert replaces the previous one of its
 * kind, while m_full collects any number of details windows. Both hold QPointers, which turn null
 * when Qt deletes a window, so a window may go by itself without leaving a dangling entry. Windows
 * are created only while a model is attached, because they keep a reference to it.
 */
#include "ui/alerts/QtAlertViews.h"

#include "ui/alerts/BaloonDlg.h"
#include "ui/alerts/DetailsWindow.h"
#include "ui/alerts/HVAppDetectionDlg.h"
#include "ui/alerts/MailMonitorDlg.h"
#include "ui/alerts/PerfMonitorDlg.h"
#include "ui/alerts/ProcessMonitorDlg.h"
#include "ui/alerts/QuestionAlert.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace hv {

namespace {

// The kind serves directly as an index into m_alerts, so its values must stay below
// kAlertKindCount.
size_t indexOf(AlertKind kind) {
    return static_cast<size_t>(kind);
}

// The default case makes the mail alert. showAlert() deals with Notice before coming here; a newly
// added kind would appear as a mail alert until it gets a case of its own.
QuestionAlert* makeQuestion(AlertCenter& center, const AlertWindowContent& content) {
    switch (content.kind) {
    case AlertKind::Application:
        return new CAppBaloonDlg(center, content);
    case AlertKind::ProcessStart:
        return new CUnkBaloonDlg(center, content);
    case AlertKind::Performance:
        return new CPerfBaloonDlg(center, content);
    default:
        return new CMailBaloonDlg(center, content);
    }
}

// Hides the window at once and deletes it once the event it may be handling has returned.
void dispose(QWidget* window) {
    if (!window)
        return;
    window->hide();
    window->deleteLater();
}

} // namespace

QtAlertViews::QtAlertViews()
    : m_workArea([]() -> std::optional<QRect> {
          const QScreen* screen = QGuiApplication::primaryScreen();
          if (!screen)
              return std::nullopt;
          return screen->availableGeometry();
      }),
      m_pointer([] { return QCursor::pos(); }), m_changedQuestion(askChangedApplicationModal) {}

QtAlertViews::~QtAlertViews() {
    // Deletes directly, since a deferred deletion needs an event loop that may no longer run.
    // Windows already gone read as null, and deleting null does nothing.
    for (auto& window : m_alerts)
        delete window.data();
    for (auto& window : m_full)
        delete window.data();
}

void QtAlertViews::closeAll() {
    for (auto& window : m_full) {
        auto* details = qobject_cast<DetailsWindow*>(window.data());
        // Only a visible window is asked to hand back its question, and only while the model is
        // attached. After detach() the windows are just hidden and deleted.
        if (m_center && details && details->isVisible())
            details->closeUnanswered();
        else if (window)
            dispose(window.data());
    }
    for (auto& window : m_alerts) {
        dispose(window.data());
        // Deletion is deferred, so the pointer would not turn null by itself yet. Clearing it
        // makes alertWindow() report no window at once.
        window.clear();
    }
}

QWidget* QtAlertViews::alertWindow(AlertKind kind) const {
    return m_alerts[indexOf(kind)].data();
}

std::vector<QWidget*> QtAlertViews::fullWindows() const {
    std::vector<QWidget*> open;
    for (const auto& window : m_full)
        if (window && window->isVisible())
            open.push_back(window.data());
    return open;
}

void QtAlertViews::keep(QWidget* window) {
    // Entries of deleted windows are swept out here, whenever a new one is added, so the list does
    // not grow with every window ever shown.
    std::erase_if(m_full, [](const QPointer<QWidget>& w) { return w.isNull(); });
    m_full.emplace_back(window);
}

std::optional<AlertRect> QtAlertViews::workArea() const {
    const std::optional<QRect> area = m_workArea ? m_workArea() : std::nullopt;
    if (!area || area->isEmpty())
        return std::nullopt;
    // Right and bottom are one past the last pixel. A screen at 0 with width 1920 gives 1920 here,
    // whereas QRect::right() would give 1919.
    return AlertRect{area->left(), area->top(), area->left() + area->width(), area->top() + area->height()};
}

AlertPoint QtAlertViews::windowSize(AlertKind kind, uint32_t templateId) const {
    const QSize size = kind == AlertKind::Notice ? CBaloonDlg::sizeFor(templateId)
                                                 : QuestionAlert::sizeFor(kind, templateId);
    return {size.width(), size.height()};
}

bool QtAlertViews::showAlert(const AlertWindowContent& content) {
    if (!m_center)
        return false;
    // The old window of this kind disappears before its successor is built, and its slot is then
    // overwritten.
    dispose(m_alerts[indexOf(content.kind)].data());
    QWidget* window = content.kind == AlertKind::Notice
                          ? static_cast<QWidget*>(new CBaloonDlg(*m_center, content))
                          : makeQuestion(*m_center, content);
    m_alerts[indexOf(content.kind)] = window;
    window->move(content.position.x, content.position.y);
    window->show();
    return true;
}

void QtAlertViews::setCaption(AlertKind kind, AlertButton button, const std::string& caption) {
    // The cast yields null for an empty slot and for a notice, which is no QuestionAlert; the
    // caption is then ignored.
    if (auto* question = qobject_cast<QuestionAlert*>(alertWindow(kind)))
        question->setCaption(button, caption);
}

void QtAlertViews::destroyAlert(AlertKind kind) {
    QPointer<QWidget>& window = m_alerts[indexOf(kind)];
    dispose(window.data());
    window.clear();
}

bool QtAlertViews::pointerOver(AlertKind kind) const {
    const QWidget* window = alertWindow(kind);
    // Both the frame geometry of a top-level window and the default pointer source use global
    // screen coordinates, so they compare directly.
    return window && window->isVisible() && m_pointer && window->frameGeometry().contains(m_pointer());
}

void QtAlertViews::showAccessWindow(std::unique_ptr<AccessDetails> details, uint32_t templateId) {
    if (!m_center || !details)
        return;
    auto* window = new CHVAppDetectionDlg(*m_center, std::move(details), templateId);
    keep(window);
    window->showCentred(workArea());
}

void QtAlertViews::showProcessDetails(std::unique_ptr<ProcessDetails> details) {
    if (!m_center || !details)
        return;
    auto* window = new CProcessMonitorDlg(*m_center, std::move(details));
    keep(window);
    window->showCentred(workArea());
}

void QtAlertViews::showPerfDetails(const PerfAlertFields& fields) {
    if (!m_center)
        return;
    // The process has ended, or its program has a details window open already.
    const std::string path = m_center->perfDetails().open(fields);
    if (path.empty())
        return;
    // Once open() has returned a path, this window is responsible for the matching close(), which
    // CPerfMonitorDlg::done() makes.
    auto* window = new CPerfMonitorDlg(*m_center, fields, path);
    keep(window);
    window->showCentred(workArea());
}

void QtAlertViews::showMailDetails(const std::string& text) {
    if (!m_center)
        return;
    auto* window = new CMailMonitorDlg(*m_center, text);
    keep(window);
    window->showCentred(workArea());
}

bool QtAlertViews::askChangedApplication(const CHVApp& app, uint32_t change) {
    // With no question function set, the changed file counts as not accepted.
    return m_changedQuestion && m_changedQuestion(app, change);
}

bool askChangedApplicationModal(const CHVApp& app, uint32_t) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Halvane"),
                    QStringLiteral("The program %1 has changed since it was last allowed.")
                        .arg(QString::fromStdString(app.m_path)),
                    QMessageBox::Yes | QMessageBox::No);
    box.setInformativeText(QStringLiteral("Do you want to keep its rules for the program as it is now?"));
    box.setDefaultButton(QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // Closing the box or pressing Escape counts as No, so the changed program is accepted only by
    // a deliberate Yes.
    return box.exec() == QMessageBox::Yes;
}

void QtAlertViews::beep() {
    if (m_mainWindow)
        m_mainWindow->beep();
    else
        QApplication::beep();
}

void QtAlertViews::showFirewallLog() {
    // Before the main window exists the request is simply dropped; there is no substitute as there
    // is for the beep.
    if (m_mainWindow)
        m_mainWindow->showFirewallLog();
}

} // namespace hv
