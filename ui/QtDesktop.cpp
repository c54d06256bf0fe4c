#include "ui/QtDesktop.h"

#include "app/HV4App.h"
#include "platform/Diagnostics.h"
#include "platform/InstallLayout.h"
#include "platform/StringTable.h"
#include "ui/alerts/QtAlertViews.h"
#include "ui/core/SkinCatalog.h"
#include "ui/mainwindow/HV4Dlg.h"
#include "ui/mainwindow/ScreenshotTour.h"
#include "ui/widgets/PlainText.h"

#include <QApplication>
#include <QScreen>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace hv {
namespace {

// "Halvane 6.0", the title of the program's message boxes.
constexpr uint32_t kProductTitleId = 128;

bool envSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool desktopAvailable() {
    return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY") || envSet("QT_QPA_PLATFORM");
}

void prepareQtProcess() {
    // The web engine's renderer shares its drawing context with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Chromium's sandbox refuses to run as root; without a GPU it must not try one.
    if (geteuid() == 0 && !envSet("QTWEBENGINE_DISABLE_SANDBOX"))
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    std::string flags = envSet("QTWEBENGINE_CHROMIUM_FLAGS") ? std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") : "";
    if (flags.find("--disable-gpu") == std::string::npos) {
        flags += flags.empty() ? "--disable-gpu" : " --disable-gpu";
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    }
}

QtDesktop::QtDesktop(int& argc, char** argv, const CommandLine& options) : m_options(options) {
    if (!QCoreApplication::instance()) {
        prepareQtProcess();
        m_qt = std::make_unique<QApplication>(argc, argv);
    }
    QApplication::setApplicationName("Halvane");
    QApplication::setApplicationVersion("6.0");
    // The program lives in the tray: closing the main window only hides it.
    QApplication::setQuitOnLastWindowClosed(false);
    m_loop = std::make_unique<QtEventLoop>();
    m_alerts = std::make_unique<QtAlertViews>();
}

QtDesktop::~QtDesktop() {
    // The alert model may be gone by now: the windows go without handing anything back to it. The
    // shutdown routine has already closed them through destroyWindows while it still existed.
    if (m_alerts)
        m_alerts->detach();
    destroyWindows();
    m_alerts.reset();
    m_loop.reset();
}

AlertViews& QtDesktop::alertViews() {
    return *m_alerts;
}

void QtDesktop::attachAlerts(AlertCenter& center) {
    m_alerts->attach(center);
}

// The skins are unpacked first: the window loads the page of the active one.
void QtDesktop::createMainWindow(CHV4App& app) {
    m_skins = std::make_unique<CSkinCatalog>();
    m_skins->UnpackSkins(dataFolder(), defaultSkinRoot());
    PageSource pages;
    pages.builtinFolder = resourceFile("html");
    pages.skins = m_skins.get();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int desktopWidth = screen ? screen->geometry().width() : 1024;
    m_window = std::make_unique<CHV4Dlg>(app, std::move(pages), desktopWidth);
    m_alerts->setMainWindow(m_window.get());
    m_window->initialise();
    // The pictures of scripts/run-demo --screenshots; the run ends after the last one.
    if (envSet("HALVANE_SCREENSHOTS"))
        new ScreenshotTour(*m_window, QString::fromLocal8Bit(std::getenv("HALVANE_SCREENSHOTS")),
                           [&app] { app.requestExit(); });
}

void QtDesktop::showMainWindow() {
    if (m_window)
        m_window->restore();
}

void QtDesktop::destroyWindows() {
    if (m_alerts) {
        m_alerts->closeAll();
        m_alerts->detach();
        m_alerts->setMainWindow(nullptr);
    }
    m_window.reset();
}

void QtDesktop::showFatalMessage(const std::string& text) {
    plainMessageBox(nullptr, QMessageBox::Critical, QString::fromStdString(loadString(kProductTitleId)),
                    QString::fromStdString(text), QMessageBox::Ok);
}

void QtDesktop::setMainWindow(MainWindowLink* mainWindow) {
    m_alerts->setMainWindow(mainWindow);
}

std::unique_ptr<Desktop> makeQtDesktop(int& argc, char** argv, const CommandLine& options) {
    if (options.headless || !desktopAvailable())
        return nullptr;
    return std::make_unique<QtDesktop>(argc, argv, options);
}

} // namespace hv
