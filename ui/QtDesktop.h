#pragma once

// The desktop of the Qt build: the application object of Qt, its loop, the alert windows, the main
// window and the tray icon. Made by the program's main before the controller starts (ui/main.cpp).

#include "app/Desktop.h"
#include "ui/QtEventLoop.h"

#include <memory>

class QApplication;

namespace hv {

class CHV4Dlg;
class CSkinCatalog;
class MainWindowLink;
class QtAlertViews;

class QtDesktop final : public Desktop {
public:
    // `argc` must outlive the desktop: Qt keeps a reference to it.
    QtDesktop(int& argc, char** argv, const CommandLine& options);
    ~QtDesktop() override;

    EventLoop& loop() override { return *m_loop; }
    AlertViews& alertViews() override;
    void attachAlerts(AlertCenter& center) override;
    void createMainWindow(CHV4App& app) override;
    void showMainWindow() override;
    void destroyWindows() override;
    void showFatalMessage(const std::string& text) override;

    // The main window's part of the alert views; null until the main window exists and after it went.
    void setMainWindow(MainWindowLink* mainWindow);
    QtAlertViews& qtAlertViews() { return *m_alerts; }
    // The main window, once made.
    CHV4Dlg* mainWindow() const { return m_window.get(); }

private:
    CommandLine m_options;
    // Made here unless the process already has one (the window's tests make their own).
    std::unique_ptr<QApplication> m_qt;
    std::unique_ptr<QtEventLoop> m_loop;
    std::unique_ptr<QtAlertViews> m_alerts;
    std::unique_ptr<CSkinCatalog> m_skins;
    std::unique_ptr<CHV4Dlg> m_window;
};

// Whether this process can show windows: a display to draw on (X11 or Wayland), or a Qt platform
// chosen explicitly (offscreen for tests and screenshots).
bool desktopAvailable();

// Prepares the process for Qt and its web engine before the Qt application object is made.
void prepareQtProcess();

// The desktop for this run, or nothing for --headless and where no window can be shown.
std::unique_ptr<Desktop> makeQtDesktop(int& argc, char** argv, const CommandLine& options);

} // namespace hv
