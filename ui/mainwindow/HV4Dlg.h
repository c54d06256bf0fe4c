#pragma once

// ui/mainwindow: the main window: its page and the bridge to it, its menus, its lists, the tray icon.
//
// CHV4Dlg: the program's main window and the owner of its tray icon. The frame, buttons, pictures
// and help texts are an HTML page (main.htm, or small.htm on a desktop narrower than 800 pixels) in
// a web view; the lists and sliders are native controls laid over the page's placeholder elements
// and laid out again whenever the page's layout changes. Page elements reach the window's handlers
// by id through PageBridge. Closing the window only hides it; the tray icon brings it back.
//
// Everything runs on the user-interface thread.

#include "app/WindowCommands.h"
#include "logging/FirewallLogList.h"
#include "platform/Notifier.h"
#include "ui/core/SkinCatalog.h"
#include "ui/dialogs/WindowDialogs.h"
#include "ui/mainwindow/MainWindowLink.h"
#include "ui/mainwindow/PageBridge.h"

#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QTimer;
class QWebEngineView;

namespace hv {

class CHV4App;
class CSkinCatalog;
class CFlatMenu;
class CHVListCtrl;
class CHVSliderCtrl;
class CTrayIcon;
class FirewallLogView;

// The pages of the window.
enum class MainPage { MainMenu = 0, Applications = 1, FirewallLog = 2, PortTracking = 3, ProcessMonitor = 6 };

// Command ids of the menus.
namespace cmd {
inline constexpr int Settings = 32771;
inline constexpr int MainMenu = 32783;
inline constexpr int Shutdown = 32791;
inline constexpr int PortReportHtml = 32816;
inline constexpr int LogReportHtml = 32819;
inline constexpr int Help = 32820;
inline constexpr int CustomizeApp = 32824;
inline constexpr int AddApp = 32825;
inline constexpr int RemoveApp = 32826;
inline constexpr int RestoreApp = 32827;
inline constexpr int ViewProperties = 32842;
inline constexpr int RefreshPorts = 32843;
inline constexpr int ClearLog = 32846;
inline constexpr int TipOfTheDay = 32852;
inline constexpr int AdvancedReports = 32860;
inline constexpr int AppAllow = 32866;
inline constexpr int AppFilter = 32867;
inline constexpr int AppDeny = 32868;
inline constexpr int AllowTraffic = 32873;
inline constexpr int FilterTraffic = 32874;
inline constexpr int BlockTraffic = 32875;
inline constexpr int AdvancedApp = 32876;
inline constexpr int SaveLogReport = 32884;
inline constexpr int SavePortReport = 32886;
inline constexpr int ProcAllow = 32887;
inline constexpr int ProcFilter = 32888;
inline constexpr int ProcDeny = 32889;
inline constexpr int CustomizeProc = 32890;
inline constexpr int AddProc = 32891;
inline constexpr int RemoveProc = 32892;
inline constexpr int RestoreProc = 32893;
inline constexpr int SkinDefault = 32896;
inline constexpr int Hide = 57665;
inline constexpr int About = 57664;
} // namespace cmd

// Where the window takes its pages from: the program's own folder of pages (main.htm, small.htm)
// and the skins unpacked at start-up, which may replace them.
struct PageSource {
    std::string builtinFolder;
    const CSkinCatalog* skins = nullptr;
};

class CHV4Dlg : public QWidget, public MainWindowLink {
    Q_OBJECT
public:
    // `desktopWidth` decides the small layout, once. The application must outlive the window.
    CHV4Dlg(CHV4App& app, PageSource pages, int desktopWidth, std::unique_ptr<WindowDialogs> dialogs = {});
    ~CHV4Dlg() override;

    // Fills the lists, adds the tray icon, starts the timers and loads the page.
    void initialise();
    // Shown restored and in front.
    void restore();

    // MainWindowLink: what the alert windows and the event handling hand on.
    void beep() override;
    void refreshApplications() override;
    void refreshProcessMonitor() override;
    void refreshMailButton() override;
    void showFirewallLog() override;

    // The questions and dialogs go to `dialogs` from now on (the window's tests answer them).
    void setDialogs(std::unique_ptr<WindowDialogs> dialogs) { m_dialogs = std::move(dialogs); }
    // Runs a menu command, as its menu item does.
    void runCommand(int id);
    // The page's handler of an element, as a click on it runs it.
    void clickElement(const QString& id, const QVariantMap& attributes = {});

    // For the window's tests and the screenshots.
    bool pageReady() const { return m_pageReady; }
    bool smallLayout() const { return m_small; }
    bool busy() const { return m_busy; }
    MainPage currentPage() const { return m_page; }
    QWebEngineView& view() { return *m_view; }
    PageBridge& bridge() { return *m_bridge; }
    CTrayIcon& tray() { return *m_tray; }
    CHVListCtrl& firewallLogList();
    CHVListCtrl& applicationsList() { return *m_appList; }
    CHVListCtrl& processList() { return *m_procList; }
    CHVListCtrl& portList() { return *m_portList; }
    CHVListCtrl& trustedList() { return *m_trusted; }
    CHVListCtrl& blockedList() { return *m_blocked; }
    CHVSliderCtrl& internetSlider() { return *m_isSlider; }
    CHVSliderCtrl& networkSlider() { return *m_nsSlider; }
    CHVSliderCtrl& processSlider() { return *m_piSlider; }
    // The menus as they would open now (the list menus for the current selection).
    CFlatMenu& fileMenu() { return *m_fileMenu; }
    CFlatMenu& viewMenu();
    CFlatMenu& helpMenu() { return *m_helpMenu; }
    CFlatMenu& trayMenu();
    CFlatMenu& listMenu(MainPage page);
    // Where a menu opens under its page element, in global coordinates.
    QPoint menuPosition(const QString& element) const;
    // The page the window shows now: the built-in one or a skin's.
    QString pageUrl() const;
    // Counts page loads; a test waits for the next one.
    int pagesLoaded() const { return m_pagesLoaded; }

Q_SIGNALS:
    // The quit the Shutdown command and the end of the session ask for.
    void shutdownRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Overlay {
        QWidget* widget;
        QString element;
        MainPage page;
        int inset;
    };

    void createControls();
    void createMenus();
    void createHandlers();
    void loadPage();
    void showPage(const SkinPage& page);
    void onPageReady();
    void onPlaced(const PlaceholderRects& rects);
    void layOut();
    void switchPage(MainPage page);
    void heartbeat();
    void portTimer();

    // Window → page.
    void markMode();
    void markProfile();
    void markMailButton();
    void markSliders();

    // The handlers.
    void setFilterMode(int choice);
    void setProfile(const char* element);
    void onSliderMoved();
    void onProcessSliderMoved();
    void zoneDefault(int zone);
    void customizeZone(int zone);
    void editZoneSites();
    void siteCommand(int zone, char action);
    void toggleMail(const QVariantMap& attributes);
    void reset();
    void settings();
    void shutdown();
    void help();
    void openMenu(const QString& element, CFlatMenu& menu);
    void showListMenu(MainPage page, const QPoint& globalPos);

    // The commands.
    void applicationCommand(int id);
    void processCommand(int id);
    std::string chooseApplication();
    void portCommand(int id);
    void logCommand(int id);
    void reportCommand(int id);
    void chooseSkin(int id);
    void advancedReports();
    void viewProperties();

    // The lists.
    void fillApplications();
    void fillProcesses();
    void fillPorts();
    void fillSites();
    bool databaseConnected() const;
    // The live firewall log the Firewall Log page draws and its reports are made from.
    CFirewallLogList& liveLog();
    bool modal(const std::function<void()>& work);

    CHV4App& m_app;
    PageSource m_pages;
    std::unique_ptr<WindowDialogs> m_dialogs;
    QWebEngineView* m_view = nullptr;
    PageBridge* m_bridge = nullptr;
    std::unique_ptr<CTrayIcon> m_tray;
    QTimer* m_heartbeat = nullptr;
    QTimer* m_portTimer = nullptr;
    std::unique_ptr<FirewallLogView> m_logView;
    Subscription m_trayFlash;

    CHVListCtrl* m_trusted = nullptr;
    CHVListCtrl* m_blocked = nullptr;
    CHVListCtrl* m_appList = nullptr;
    CHVListCtrl* m_procList = nullptr;
    CHVListCtrl* m_portList = nullptr;
    CHVSliderCtrl* m_isSlider = nullptr;
    CHVSliderCtrl* m_nsSlider = nullptr;
    CHVSliderCtrl* m_piSlider = nullptr;
    std::vector<Overlay> m_overlays;
    PlaceholderRects m_placed;

    CFlatMenu* m_fileMenu = nullptr;
    CFlatMenu* m_viewMenu = nullptr;
    CFlatMenu* m_skinsMenu = nullptr;
    CFlatMenu* m_helpMenu = nullptr;
    CFlatMenu* m_trayMenu = nullptr;
    std::map<MainPage, CFlatMenu*> m_listMenus;
    std::map<QString, std::function<void(const QVariantMap&)>> m_handlers;

    MainPage m_page = MainPage::MainMenu;
    bool m_small = false;
    bool m_busy = false;
    bool m_starting = true;
    bool m_pageReady = false;
    int m_pagesLoaded = 0;
};

} // namespace hv
