#pragma once

// ui/mainwindow: the main window: its page and the bridge to it, its menus, its lists, the tray icon.
//
// CHV4Dlg: the program's main window and the owner of its tray icon. The frame, buttons, pictures
// and help texts are an HTML page (main.htm, or small.htm on a desktop narrower than 800 pixels) in
// a web view (MainWindowPage); the lists (MainWindowLists) and sliders are native controls laid over
// the page's placeholder elements. Page elements reach their handlers by id: the tabs and the window's
// own buttons here, the Main Menu's controls in MainMenuPage. Menu commands come from MainWindowMenus
// and run here (the window's own) or in MainWindowCommands (the lists' and the reports'). Closing
// the window only hides it; the tray icon brings it back.
//
// Everything runs on the user-interface thread.

#include "app/WindowCommands.h"
#include "app/WindowModels.h"
#include "ui/dialogs/WindowDialogs.h"
#include "ui/mainwindow/MainWindowIds.h"
#include "ui/mainwindow/MainWindowLink.h"
#include "ui/mainwindow/MainWindowPage.h"

#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

class QTimer;
class QWebEngineView;

namespace hv {

class CHV4App;
class CFlatMenu;
class CHVListCtrl;
class CTrayIcon;
class MainMenuPage;
class MainWindowCommands;
class MainWindowLists;
class MainWindowMenus;
class PageBridge;

class CHV4Dlg : public QWidget, public MainWindowLink {
    Q_OBJECT
public:
    // `desktopWidth` decides the small layout, once. The application must outlive the window.
    CHV4Dlg(CHV4App& app, PageSource pages, int desktopWidth, std::unique_ptr<WindowDialogs> dialogs = {});
    ~CHV4Dlg() override;

    // Draws the lists, adds the tray icon, starts the timers and loads the page.
    void initialise();
    // Shown restored and in front.
    void restore();

    // MainWindowLink: what the alert windows hand on.
    void beep() override;
    void showFirewallLog() override;

    // The questions and dialogs go to `dialogs` from now on (the window's tests answer them).
    void setDialogs(std::unique_ptr<WindowDialogs> dialogs) { m_dialogs = std::move(dialogs); }
    // Runs a menu command, as its menu item does.
    void runCommand(int id);
    // The page's handler of an element, as a click on it runs it.
    void clickElement(const QString& id, const QVariantMap& attributes = {});

    // The parts, for the window's tests and the screenshots.
    bool pageReady() const;
    bool smallLayout() const;
    bool busy() const { return m_busy; }
    MainPage currentPage() const { return m_page; }
    MainWindowPage& page() { return *m_htmlPage; }
    PageBridge& bridge();
    CTrayIcon& tray() { return *m_tray; }
    MainWindowLists& lists() { return *m_lists; }
    MainMenuPage& mainMenu() { return *m_mainMenu; }
    MainWindowMenus& menus() { return *m_menus; }
    // The menus as they would open now (the list menus for the current selection).
    CFlatMenu& viewMenu();
    CFlatMenu& trayMenu();
    CFlatMenu& listMenu(MainPage page);

Q_SIGNALS:
    // The quit the Shutdown command and the end of the session ask for.
    void shutdownRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createParts();
    void createOverlays();
    void createCommands();
    void createHandlers();
    void onPageReady();
    void layOut();
    void switchPage(MainPage page);
    void portTimer();
    void reset();
    void settings();
    void shutdown();
    void chooseSkin(int id);
    bool modal(const std::function<void()>& work);
    WindowDialogs& dialogs() { return *m_dialogs; }

    CHV4App& m_app;
    std::unique_ptr<WindowDialogs> m_dialogs;
    MainWindowPage* m_htmlPage = nullptr;
    std::unique_ptr<CTrayIcon> m_tray;
    std::unique_ptr<WindowModels> m_models;
    std::unique_ptr<MainWindowLists> m_lists;
    MainMenuPage* m_mainMenu = nullptr;
    std::unique_ptr<MainWindowMenus> m_menus;
    std::unique_ptr<MainWindowCommands> m_commands;
    QTimer* m_heartbeat = nullptr;
    QTimer* m_portTimer = nullptr;
    Subscription m_trayFlash;
    std::map<int, std::function<void()>> m_windowCommands;
    std::map<QString, std::function<void(const QVariantMap&)>> m_handlers;

    MainPage m_page = MainPage::MainMenu;
    bool m_busy = false;
};

} // namespace hv
