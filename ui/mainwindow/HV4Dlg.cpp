/*
 * Builds the main window from its parts and routes what the user does to them. The constructor
 * makes the page, the tray icon, the lists and the menus, then fills two tables, one from menu
 * command ids to actions and one from page element ids to actions, which runCommand and
 * clickElement look up. initialise has to follow construction: it draws the lists, starts the
 * timers and loads the page, whose ready signal leads to onPageReady. From then on m_page decides
 * which native controls layOut places, and m_busy, held by modal while a dialog runs, keeps a
 * second one from opening.
 */
#include "ui/mainwindow/HV4Dlg.h"

#include "app/EventHandling.h"
#include "app/HV4App.h"
#include "platform/StringTable.h"
#include "rules/Manager.h"
#include "ui/mainwindow/MainMenuPage.h"
#include "ui/mainwindow/MainWindowCommands.h"
#include "ui/mainwindow/MainWindowLists.h"
#include "ui/mainwindow/MainWindowMenus.h"
#include "ui/mainwindow/TrayIcon.h"
#include "ui/widgets/FlatMenu.h"
#include "ui/widgets/HVListCtrl.h"
#include "ui/widgets/HVSliderCtrl.h"
#include "ui/widgets/ListIcons.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>
#include <QWebEngineView>

namespace hv {
namespace {

// The window's timers.
constexpr int kHeartbeatMs = 300;     // tray tooltip and flash
constexpr int kPortRefillMs = 10'000; // the port list while its page is not shown

// The element of each page tab.
const std::pair<const char*, MainPage> kPageElements[] = {
    {"MainMenu", MainPage::MainMenu},
    {"Applications", MainPage::Applications},
    {"ProcessInspection", MainPage::ProcessMonitor},
    {"FirewallLog", MainPage::FirewallLog},
    {"PortTracking", MainPage::PortTracking},
};

QString text(uint32_t id) {
    return QString::fromStdString(loadString(id));
}

} // namespace

// The order of the steps matters: createParts hands on the bridge and the tray, so the page and
// the tray icon come first, and createOverlays and createHandlers use the lists and the Main Menu
// part that createParts makes.
CHV4Dlg::CHV4Dlg(CHV4App& app, PageSource pages, int desktopWidth, std::unique_ptr<WindowDialogs> dialogs)
    : m_app(app), m_dialogs(std::move(dialogs)) {
    // A desktop 799 pixels wide gets the small layout, one of 800 the normal one.
    const bool small = desktopWidth < 800;
    if (!m_dialogs)
        m_dialogs = makeDesktopDialogs(this, m_app.manager()->Settings(), m_app.registry());
    setWindowTitle(text(128));
    setWindowIcon(trayPicture(kTrayFilter));
    // The small layout opens at its minimum size; the normal one opens 800 wide and can be
    // narrowed to 530.
    setMinimumSize(small ? QSize(460, 635) : QSize(530, 740));
    resize(small ? QSize(460, 635) : QSize(800, 740));

    m_htmlPage = new MainWindowPage(*this, std::move(pages), small);
    connect(&bridge(), &PageBridge::elementClicked, this,
            [this](const QString& id, const QVariantMap& attributes) { clickElement(id, attributes); });
    // The rectangles that come with the signal are not read here; it serves as the sign that the
    // controls are due to be placed again.
    connect(&bridge(), &PageBridge::placeholdersPlaced, this, [this](const PlaceholderRects&) { layOut(); });
    connect(&bridge(), &PageBridge::pageReady, this, &CHV4Dlg::onPageReady);

    m_tray = std::make_unique<CTrayIcon>();
    connect(m_tray.get(), &CTrayIcon::restoreRequested, this, &CHV4Dlg::restore);
    createParts();
    createOverlays();
    createCommands();
    createHandlers();

    // The session's end: the settings and the permissions are saved when the desktop asks whether
    // the session may end; the end itself arrives as SIGHUP and runs the shutdown routine.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        if (WindowCommands* commands = m_app.windowCommands())
            commands->SaveSessionState();
    });
}

// Defined here and not in the header, because the unique_ptr members hold types that are only
// declared there, and deleting them needs the full types.
CHV4Dlg::~CHV4Dlg() = default;

// The lists over their models, the Main Menu's controls, the menus and their commands.
void CHV4Dlg::createParts() {
    // events(), windowCommands() and manager() are dereferenced from here on, so the application
    // must have them before it builds the window. permissions() may be null: onPageReady then
    // hides the tab that needs it.
    CFirewallLogList& liveLog = m_app.events()->FirewallLog();
    m_models = std::make_unique<WindowModels>(*m_app.windowCommands(), *m_app.manager(), m_app.permissions());
    m_lists = std::make_unique<MainWindowLists>(*m_models, liveLog, this);
    // A packet that went into the log flashes the tray, unless a flash runs.
    m_trayFlash = liveLog.Added.Subscribe([this](const FirewallLogLine&, bool logged) {
        if (logged)
            m_tray->startFlash();
    });
    // The parts get a function and not a reference, because setDialogs can replace the object
    // later; a call through it reaches the dialogs in force at that moment.
    auto dialogs = [this]() -> WindowDialogs& { return *m_dialogs; };
    auto modal = [this](const std::function<void()>& work) { return this->modal(work); };
    m_mainMenu =
        new MainMenuPage({m_app, bridge(), *m_lists, *m_tray, dialogs, modal, [this] { layOut(); }}, this);
    m_menus = std::make_unique<MainWindowMenus>(this, [this](int id) { runCommand(id); });
    // This call is made for its side effect, bringing the menu up to date as it opens; the
    // returned reference is dropped. The View menu and the list menus are refreshed by the
    // handlers that pop them up.
    connect(&m_menus->trayAsIs(), &QMenu::aboutToShow, this, [this] { trayMenu(); });
    m_commands = std::make_unique<MainWindowCommands>(
        MainWindowCommands::Context{m_app, *m_lists, dialogs, modal, this});

    const std::pair<CHVListCtrl*, MainPage> menus[] = {{&m_lists->applications(), MainPage::Applications},
                                                       {&m_lists->processes(), MainPage::ProcessMonitor},
                                                       {&m_lists->firewallLog(), MainPage::FirewallLog},
                                                       {&m_lists->ports(), MainPage::PortTracking}};
    for (const auto& [list, page] : menus) {
        // The page is copied into the lambda, since the loop's variable is gone by the time a menu
        // is asked for.
        connect(list, &CHVListCtrl::menuRequested, this,
                [this, page = page](const QPoint& pos) { listMenu(page).popup(pos); });
    }
    connect(&m_lists->applications(), &CHVListCtrl::rowActivated, this,
            [this](int) { runCommand(cmd::CustomizeApp); });
    connect(&m_lists->processes(), &CHVListCtrl::rowActivated, this,
            [this](int) { runCommand(cmd::CustomizeProc); });
    connect(&m_lists->ports(), &CHVListCtrl::rowActivated, this,
            [this](int) { runCommand(cmd::ViewProperties); });
}

void CHV4Dlg::createOverlays() {
    // An entry ties a native control to the page element it covers and to the page it belongs to.
    // The process slider is made by the Main Menu part but shows on the process page.
    m_htmlPage->setOverlays({
        {&m_lists->trusted(), "divTrustedIP", MainPage::MainMenu, 1},
        {&m_lists->blocked(), "divBlockedIP", MainPage::MainMenu, 1},
        {&m_mainMenu->internetSlider(), "ISSlider", MainPage::MainMenu, 0},
        {&m_mainMenu->networkSlider(), "NSSlider", MainPage::MainMenu, 0},
        {&m_lists->applications(), "divApplications", MainPage::Applications, 0},
        {&m_lists->processes(), "divProcessInspection", MainPage::ProcessMonitor, 0},
        {&m_mainMenu->processSlider(), "PISlider", MainPage::ProcessMonitor, 0},
        {&m_lists->firewallLog(), "divFirewallLog", MainPage::FirewallLog, 0},
        {&m_lists->ports(), "divPortTracking", MainPage::PortTracking, 0},
    });
}

// The window's own commands; the lists' and the reports' are MainWindowCommands'.
void CHV4Dlg::createCommands() {
    m_windowCommands = {
        {cmd::Settings, [this] { settings(); }},
        {cmd::Shutdown, [this] { shutdown(); }},
        {cmd::Hide, [this] { hide(); }},
        {cmd::MainMenu, [this] { restore(); }},
        {cmd::About, [this] { modal([this] { m_dialogs->about(); }); }},
        {cmd::TipOfTheDay, [this] { modal([this] { m_dialogs->tipOfTheDay(); }); }},
        {cmd::Help, [this] { m_commands->help(m_page); }},
    };
    const std::pair<int, FilterChoice> modes[] = {{cmd::AllowTraffic, FilterChoice::Pass},
                                                  {cmd::FilterTraffic, FilterChoice::Filter},
                                                  {cmd::BlockTraffic, FilterChoice::Deny}};
    // The mode is set before markMode runs, so that the page is marked with the new mode and not
    // the old one.
    for (const auto& [id, choice] : modes) {
        m_windowCommands[id] = [this, choice = choice] {
            m_mainMenu->setFilterMode(choice);
            m_mainMenu->markMode();
        };
    }
}

// Skin commands are tested first because their ids are a range, from SkinDefault up to SkinDefault
// + 999, and have no entries in the table. An id that the window's table lacks goes on to
// MainWindowCommands.
void CHV4Dlg::runCommand(int id) {
    if (id >= cmd::SkinDefault && id < cmd::SkinDefault + 1000)
        return chooseSkin(id);
    auto it = m_windowCommands.find(id);
    if (it != m_windowCommands.end())
        return it->second();
    m_commands->run(id);
}

void CHV4Dlg::createHandlers() {
    for (const auto& [element, page] : kPageElements)
        m_handlers[element] = [this, page = page](const QVariantMap&) { switchPage(page); };
    m_handlers["Settings"] = [this](const QVariantMap&) { settings(); };
    m_handlers["Reset"] = [this](const QVariantMap&) { reset(); };
    // The page's "Exit" element hides the window and leaves the program running; ending it takes
    // the Shutdown command.
    m_handlers["Exit"] = [this](const QVariantMap&) { hide(); };
    m_handlers["MenuFile"] = [this](const QVariantMap&) {
        m_menus->file().popup(m_htmlPage->menuPosition("MenuFile"));
    };
    m_handlers["MenuView"] = [this](const QVariantMap&) {
        viewMenu().popup(m_htmlPage->menuPosition("MenuView"));
    };
    m_handlers["MenuHelp"] = [this](const QVariantMap&) {
        m_menus->help().popup(m_htmlPage->menuPosition("MenuHelp"));
    };
    m_mainMenu->addHandlers(m_handlers);
}

// An element without a handler is ignored, so the page may report clicks that nothing here
// answers.
void CHV4Dlg::clickElement(const QString& id, const QVariantMap& attributes) {
    auto it = m_handlers.find(id);
    if (it != m_handlers.end())
        it->second(attributes);
}

// The tray is marked as starting for the whole of the set-up. The page is loaded last, when the
// lists and timers exist; the state it displays is marked in onPageReady, since loading ends
// later.
void CHV4Dlg::initialise() {
    m_tray->setStarting(true);
    m_tray->add(&m_menus->trayAsIs());
    m_tray->setModeIcon(m_app.windowCommands()->TrayIcon());
    m_lists->drawAll();
    m_portTimer = new QTimer(this);
    m_portTimer->setInterval(kPortRefillMs);
    connect(m_portTimer, &QTimer::timeout, this, &CHV4Dlg::portTimer);
    m_portTimer->start();
    m_mainMenu->markSliders();
    // The alert pump of the same heartbeat, the clearing of the answer memory and the performance
    // baseline's 5-minute save are the event handling's and the monitoring's own timers: they run
    // once, with or without this window.
    m_heartbeat = new QTimer(this);
    m_heartbeat->setInterval(kHeartbeatMs);
    connect(m_heartbeat, &QTimer::timeout, m_tray.get(), &CTrayIcon::tick);
    m_heartbeat->start();
    m_tray->setStarting(false);
    m_htmlPage->loadActive(m_app.settings().m_activeSkin);
    // The tip of the day greets the user at start when "ShowTip" asks for it, once the loop runs.
    if (m_app.manager()->Settings().m_showTip)
        QTimer::singleShot(0, this, [this] { runCommand(cmd::TipOfTheDay); });
}

void CHV4Dlg::restore() {
    showNormal();
    raise();
    activateWindow();
}

bool CHV4Dlg::pageReady() const {
    return m_htmlPage->ready();
}

bool CHV4Dlg::smallLayout() const {
    return m_htmlPage->small();
}

PageBridge& CHV4Dlg::bridge() {
    return m_htmlPage->bridge();
}

// Brings a page that has just become ready in line with the program's state and puts the window on
// the Main Menu, whatever page was current before.
void CHV4Dlg::onPageReady() {
    if (!m_app.permissions())
        bridge().setDisplay("ProcessInspection", "none");
    // The click lets the page switch its own tab. m_page is set directly as well, so that layOut
    // below doesn't depend on when the click is reported back.
    bridge().clickElement("MainMenu");
    m_page = MainPage::MainMenu;
    m_mainMenu->markMode();
    m_mainMenu->markMailButton();
    m_mainMenu->markProfile();
    m_mainMenu->markSliders();
    m_htmlPage->setReady(true);
    layOut();
}

// Every control is hidden; those of the current page go onto their elements.
void CHV4Dlg::layOut() {
    m_htmlPage->layOut(m_page);
    if (m_page == MainPage::MainMenu && m_lists->trusted().isVisible() && isActiveWindow())
        m_lists->trusted().setFocus();
}

// layOut swaps the native controls at once; measuring then brings the positions of the new page's
// elements, and placeholdersPlaced lays out again. For the page already shown, only the measuring
// is done.
void CHV4Dlg::switchPage(MainPage page) {
    if (page != m_page) {
        m_page = page;
        layOut();
    }
    bridge().measure();
}

void CHV4Dlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_htmlPage->view().setGeometry(rect());
    bridge().measure();
}

void CHV4Dlg::closeEvent(QCloseEvent* event) {
    // Closing only hides: the program lives on in the tray.
    event->ignore();
    hide();
}

void CHV4Dlg::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimising hides the window, as "Hide" does.
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        QTimer::singleShot(0, this, [this] {
            // Delayed until the event loop runs again, so that the state change is over first.
            // Clearing the minimised bit alone keeps a maximised window maximised when it is next
            // shown.
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
        });
}

// While the list is visible this timer leaves it alone, so its rows don't change under the user's
// hand.
void CHV4Dlg::portTimer() {
    if (!m_lists->ports().isVisible())
        m_lists->refreshPorts();
}

// The menus as they open.

CFlatMenu& CHV4Dlg::viewMenu() {
    const PageSource& source = m_htmlPage->source();
    std::vector<SkinMenuItem> skins;
    if (source.skins)
        skins = source.skins->MenuItems(m_app.settings().m_activeSkin);
    return m_menus->view(m_commands->databaseConnected(), skins);
}

CFlatMenu& CHV4Dlg::trayMenu() {
    return m_menus->tray(m_busy, m_app.windowCommands()->FilterModeElement());
}

CFlatMenu& CHV4Dlg::listMenu(MainPage page) {
    return m_menus->list(page, m_lists->selectedApplication() != nullptr, m_commands->databaseConnected());
}

void CHV4Dlg::chooseSkin(int id) {
    const PageSource& source = m_htmlPage->source();
    if (!source.skins)
        return;
    // No page comes back when there is nothing to show, and the present one then stays.
    if (auto page = source.skins->ChooseSkin(uint32_t(id), m_app.registry(), m_app.settings(), smallLayout()))
        m_htmlPage->show(*page);
}

void CHV4Dlg::reset() {
    if (m_busy)
        return;
    bool yes = false;
    // If the dialog is refused or declined, yes stays false and nothing is reset. The reset itself
    // runs after modal has returned, and the marks follow it because they show the new values.
    modal([&] { yes = m_dialogs->ask(text(1331)); });
    if (!yes)
        return;
    // The lists, the e-mail button and the tray follow the core by themselves; the page's mode,
    // profile and sliders are marked again.
    m_app.windowCommands()->ResetToDefaults();
    m_lists->refreshPorts();
    m_mainMenu->markSliders();
    m_mainMenu->markMode();
    m_mainMenu->markProfile();
}

void CHV4Dlg::settings() {
    modal([&] { m_dialogs->settings(); });
}

void CHV4Dlg::shutdown() {
    if (m_busy)
        return;
    bool yes = false;
    modal([&] { yes = m_dialogs->ask(QString::fromStdString(formatString(57350, {loadString(128)}))); });
    if (!yes)
        return;
    hide();
    Q_EMIT shutdownRequested();
    m_app.requestExit();
}

// A modal dialog runs: commands that open one do nothing meanwhile, and the tray menu greys those.
bool CHV4Dlg::modal(const std::function<void()>& work) {
    // A refused call never runs the work, so answers the caller set beforehand, such as false or
    // an empty path, stand and read as a cancel.
    if (m_busy)
        return false;
    m_busy = true;
    work();
    m_busy = false;
    return true;
}

// MainWindowLink.

void CHV4Dlg::beep() {
    QApplication::beep();
}

void CHV4Dlg::showFirewallLog() {
    // The click switches the page's tab and switchPage the native controls. Should the click also
    // come back as an element click, switchPage finds the page unchanged and only measures. Unlike
    // restore, the steps below keep a maximised window maximised.
    bridge().clickElement("FirewallLog");
    switchPage(MainPage::FirewallLog);
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

} // namespace hv
