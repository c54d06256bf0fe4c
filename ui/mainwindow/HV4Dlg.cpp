#include "ui/mainwindow/HV4Dlg.h"

#include "app/EventHandling.h"
#include "app/HV4App.h"
#include "inspection/Permissions.h"
#include "platform/StringTable.h"
#include "rules/Manager.h"
#include "ui/mainwindow/FirewallLogView.h"
#include "ui/mainwindow/TrayIcon.h"
#include "ui/widgets/FlatMenu.h"
#include "ui/widgets/HVListCtrl.h"
#include "ui/widgets/HVSliderCtrl.h"
#include "ui/widgets/ListIcons.h"
#include "ui/widgets/Look.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineSettings>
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

QString sliderText(int zone, int position) {
    return text(WindowCommands::SliderTextId(zone, position));
}

// The page of the window: links that would leave it are not followed, and it opens no windows.
class MainPage_ final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (type == NavigationTypeLinkClicked)
            return false;
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

QStringList handledElements() {
    return {"MainMenu",    "Applications",  "ProcessInspection",
            "FirewallLog", "PortTracking",  "Settings",
            "Reset",       "SMTP",          "Exit",
            "pass",        "filt",          "deny",
            "Home",        "Network",       "Road",
            "ISCustom",    "NSCustom",      "ISDefault",
            "NSDefault",   "NSSites",       "TrustedAdd",
            "TrustedEdit", "TrustedRemove", "BlockedAdd",
            "BlockedEdit", "BlockedRemove", "MenuFile",
            "MenuView",    "MenuHelp"};
}

QStringList placeholderElements() {
    return {"divTrustedIP", "divBlockedIP",    "ISSlider",
            "NSSlider",     "divApplications", "divProcessInspection",
            "PISlider",     "divFirewallLog",  "divPortTracking",
            "MenuFile",     "MenuView",        "MenuHelp"};
}

} // namespace

CHV4Dlg::CHV4Dlg(CHV4App& app, PageSource pages, int desktopWidth, std::unique_ptr<WindowDialogs> dialogs)
    : m_app(app), m_pages(std::move(pages)), m_dialogs(std::move(dialogs)), m_small(desktopWidth < 800) {
    if (!m_dialogs)
        m_dialogs = makeDesktopDialogs(this, m_app.manager()->Settings(), m_app.registry());
    setWindowTitle(text(128));
    setWindowIcon(trayPicture(kTrayFilter));
    setMinimumSize(m_small ? QSize(460, 635) : QSize(530, 740));
    resize(m_small ? QSize(460, 635) : QSize(800, 740));

    m_view = new QWebEngineView(this);
    m_view->setPage(new MainPage_(m_view));
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_view->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    m_bridge = new PageBridge(handledElements(), placeholderElements(), this);
    m_bridge->attach(*m_view->page());
    connect(m_bridge, &PageBridge::elementClicked, this,
            [this](const QString& id, const QVariantMap& attributes) { clickElement(id, attributes); });
    connect(m_bridge, &PageBridge::placeholdersPlaced, this, &CHV4Dlg::onPlaced);
    connect(m_bridge, &PageBridge::pageReady, this, &CHV4Dlg::onPageReady);
    connect(m_view, &QWebEngineView::loadFinished, this, [this](bool) { ++m_pagesLoaded; });

    m_tray = std::make_unique<CTrayIcon>();
    connect(m_tray.get(), &CTrayIcon::restoreRequested, this, &CHV4Dlg::restore);
    // A packet that went into the log flashes the tray, unless a flash runs.
    m_trayFlash = liveLog().Added.Subscribe([this](const FirewallLogLine&, bool logged) {
        if (logged)
            m_tray->startFlash();
    });

    createControls();
    createMenus();
    createHandlers();

    // The session's end: the settings and the permissions are saved when the desktop asks whether
    // the session may end; the end itself arrives as SIGHUP and runs the shutdown routine.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        if (WindowCommands* commands = m_app.windowCommands())
            commands->SaveSessionState();
    });
}

CHV4Dlg::~CHV4Dlg() = default;

CFirewallLogList& CHV4Dlg::liveLog() {
    return m_app.events()->FirewallLog();
}

CHVListCtrl& CHV4Dlg::firewallLogList() {
    return m_logView->list();
}

void CHV4Dlg::createControls() {
    const std::vector<ListColumn> siteColumns{{"URL/IP Address", 89}, {"Net Mask", 90}};
    const std::vector<ListColumn> appColumns{{"Application", 120}, {"Executable Name", 100}, {"Version", 70},
                                             {"# of rules", 55},   {"Full Path", 0},         {"Mode", 55}};
    m_trusted = new CHVListCtrl(siteColumns, this);
    m_trusted->setBackground(trustedListColour());
    m_trusted->setFrameFlag(true);
    m_blocked = new CHVListCtrl(siteColumns, this);
    m_blocked->setBackground(blockedListColour());
    m_blocked->setFrameFlag(true);
    m_appList = new CHVListCtrl(appColumns, this);
    m_procList = new CHVListCtrl(appColumns, this);
    m_logView = std::make_unique<FirewallLogView>(liveLog(), this);
    CHVListCtrl* logList = &m_logView->list();
    m_portList = new CHVListCtrl({{"Application", 75},
                                  {"PID", 40},
                                  {"Protocol", 55},
                                  {"Local IP", 100},
                                  {"Remote IP", 130},
                                  {"Full Path", 0}},
                                 this);
    m_isSlider = new CHVSliderCtrl(this);
    m_nsSlider = new CHVSliderCtrl(this);
    m_piSlider = new CHVSliderCtrl(this);

    m_overlays = {
        {m_trusted, "divTrustedIP", MainPage::MainMenu, 1},
        {m_blocked, "divBlockedIP", MainPage::MainMenu, 1},
        {m_isSlider, "ISSlider", MainPage::MainMenu, 0},
        {m_nsSlider, "NSSlider", MainPage::MainMenu, 0},
        {m_appList, "divApplications", MainPage::Applications, 0},
        {m_procList, "divProcessInspection", MainPage::ProcessMonitor, 0},
        {m_piSlider, "PISlider", MainPage::ProcessMonitor, 0},
        {logList, "divFirewallLog", MainPage::FirewallLog, 0},
        {m_portList, "divPortTracking", MainPage::PortTracking, 0},
    };
    for (const Overlay& o : m_overlays)
        o.widget->hide();

    connect(m_isSlider, &QSlider::valueChanged, this, &CHV4Dlg::onSliderMoved);
    connect(m_nsSlider, &QSlider::valueChanged, this, &CHV4Dlg::onSliderMoved);
    connect(m_piSlider, &QSlider::valueChanged, this, &CHV4Dlg::onProcessSliderMoved);

    const std::pair<CHVListCtrl*, MainPage> menus[] = {{m_appList, MainPage::Applications},
                                                       {m_procList, MainPage::ProcessMonitor},
                                                       {logList, MainPage::FirewallLog},
                                                       {m_portList, MainPage::PortTracking}};
    for (const auto& [list, page] : menus) {
        connect(list, &CHVListCtrl::menuRequested, this,
                [this, page = page](const QPoint& pos) { showListMenu(page, pos); });
    }
    connect(m_appList, &CHVListCtrl::rowActivated, this, [this](int) { runCommand(cmd::CustomizeApp); });
    connect(m_procList, &CHVListCtrl::rowActivated, this, [this](int) { runCommand(cmd::CustomizeProc); });
    connect(m_portList, &CHVListCtrl::rowActivated, this, [this](int) { runCommand(cmd::ViewProperties); });
    connect(m_trusted, &CHVListCtrl::rowActivated, this, [this](int) { siteCommand(kZoneTrusted, 'e'); });
    connect(m_blocked, &CHVListCtrl::rowActivated, this, [this](int) { siteCommand(kZoneRestricted, 'e'); });
}

void CHV4Dlg::initialise() {
    m_starting = true;
    m_tray->setStarting(true);
    m_tray->add(m_trayMenu);
    m_tray->setModeIcon(m_app.windowCommands()->TrayIcon());

    fillPorts();
    m_portTimer = new QTimer(this);
    m_portTimer->setInterval(kPortRefillMs);
    connect(m_portTimer, &QTimer::timeout, this, &CHV4Dlg::portTimer);
    m_portTimer->start();
    fillApplications();
    fillProcesses();
    fillSites();
    markSliders();
    // The alert pump of the same heartbeat, the clearing of the answer memory and the performance
    // baseline's 5-minute save are the event handling's and the monitoring's own timers: they run
    // once, with or without this window.
    m_heartbeat = new QTimer(this);
    m_heartbeat->setInterval(kHeartbeatMs);
    connect(m_heartbeat, &QTimer::timeout, this, &CHV4Dlg::heartbeat);
    m_heartbeat->start();
    m_starting = false;
    m_tray->setStarting(false);
    loadPage();
    // The tip of the day greets the user at start when "ShowTip" asks for it, once the loop runs.
    if (m_app.manager()->Settings().m_showTip)
        QTimer::singleShot(0, this, [this] { runCommand(cmd::TipOfTheDay); });
}

void CHV4Dlg::restore() {
    showNormal();
    raise();
    activateWindow();
}

QString CHV4Dlg::pageUrl() const {
    return m_view->url().toString();
}

// The page of "Active Skin": the built-in page for 0, the skin's for 1 and up; beyond the listed
// skins the page already shown stays (the built-in one at start).
void CHV4Dlg::loadPage() {
    SkinPage page;
    page.kind = SkinPage::Kind::BuiltIn;
    if (m_pages.skins)
        page = m_pages.skins->PageFor(m_app.settings().m_activeSkin, m_small);
    if (page.kind == SkinPage::Kind::Keep && m_view->url().isEmpty())
        page.kind = SkinPage::Kind::BuiltIn;
    showPage(page);
}

void CHV4Dlg::showPage(const SkinPage& page) {
    if (page.kind == SkinPage::Kind::Keep)
        return;
    const std::string path = page.kind == SkinPage::Kind::File
                                 ? page.path
                                 : m_pages.builtinFolder + (m_small ? "/small.htm" : "/main.htm");
    m_pageReady = false;
    m_placed.clear();
    for (const Overlay& o : m_overlays)
        o.widget->hide();
    m_view->load(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void CHV4Dlg::onPageReady() {
    if (!m_app.permissions())
        m_bridge->setDisplay("ProcessInspection", "none");
    m_bridge->clickElement("MainMenu");
    m_page = MainPage::MainMenu;
    markMode();
    markMailButton();
    markProfile();
    markSliders();
    m_pageReady = true;
    layOut();
}

void CHV4Dlg::onPlaced(const PlaceholderRects& rects) {
    m_placed = rects;
    layOut();
}

// Every control is hidden; those of the current page go onto their elements.
void CHV4Dlg::layOut() {
    const qreal zoom = m_view->zoomFactor();
    const QPoint origin = m_view->geometry().topLeft();
    for (const Overlay& o : m_overlays) {
        auto it = m_placed.find(o.element);
        const bool shown = o.page == m_page && it != m_placed.end() && it->second.width() > 2 * o.inset &&
                           it->second.height() > 2 * o.inset;
        if (!shown) {
            o.widget->hide();
            continue;
        }
        const QRectF r = it->second;
        QRect placed(QPoint(int(r.left() * zoom + 0.5), int(r.top() * zoom + 0.5)),
                     QPoint(int(r.right() * zoom + 0.5) - 1, int(r.bottom() * zoom + 0.5) - 1));
        placed = placed.adjusted(o.inset, o.inset, -o.inset, -o.inset).translated(origin);
        o.widget->setGeometry(placed);
        o.widget->show();
        o.widget->raise();
    }
    if (m_page == MainPage::MainMenu && m_trusted->isVisible() && isActiveWindow())
        m_trusted->setFocus();
}

void CHV4Dlg::switchPage(MainPage page) {
    if (page != m_page) {
        m_page = page;
        layOut();
    }
    m_bridge->measure();
}

void CHV4Dlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_view->setGeometry(rect());
    m_bridge->measure();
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
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
        });
}

void CHV4Dlg::heartbeat() {
    m_tray->tick();
}

void CHV4Dlg::portTimer() {
    if (!m_portList->isVisible())
        fillPorts();
}

// Window → page.

void CHV4Dlg::markMode() {
    m_bridge->clickElement(QString::fromStdString(m_app.windowCommands()->FilterModeElement()));
}

void CHV4Dlg::markProfile() {
    m_bridge->clickElement(QString::fromStdString(m_app.windowCommands()->ProfileElement()));
}

void CHV4Dlg::markMailButton() {
    const bool blocked = m_app.manager()->Settings().m_blockMail != 0;
    const QString n = blocked ? "2" : "1";
    m_bridge->setAttribute("SMTP", "mode", n);
    m_bridge->copyAttribute("SMTP", "title", "alt" + n);
    m_bridge->copyAttribute("SMTP", "src", "src" + n);
}

void CHV4Dlg::markSliders() {
    const ZoneLevels levels = m_app.manager()->Zones().GetLevels();
    const int is = WindowCommands::SliderPositionOfLevel(levels[kZoneInternet - 1]);
    const int ns = WindowCommands::SliderPositionOfLevel(levels[kZoneIntranet - 1]);
    const int pi = m_app.windowCommands()->ProcessInspectionPosition();
    m_isSlider->setPositionQuietly(is);
    m_nsSlider->setPositionQuietly(ns);
    m_piSlider->setPositionQuietly(pi);
    m_bridge->setText("ISDesc", sliderText(kZoneInternet, is));
    m_bridge->copyAttribute("ISImg", "src", QString("n%1").arg(is));
    m_bridge->setText("NSDesc", sliderText(kZoneIntranet, ns));
    m_bridge->copyAttribute("NSImg", "src", QString("n%1").arg(ns));
    m_bridge->copyAttribute("PIImg", "src", QString("n%1").arg(pi));
}

// Page → window.

void CHV4Dlg::createHandlers() {
    for (const auto& [element, page] : kPageElements)
        m_handlers[element] = [this, page = page](const QVariantMap&) { switchPage(page); };
    m_handlers["Settings"] = [this](const QVariantMap&) { settings(); };
    m_handlers["Reset"] = [this](const QVariantMap&) { reset(); };
    m_handlers["SMTP"] = [this](const QVariantMap& a) { toggleMail(a); };
    m_handlers["Exit"] = [this](const QVariantMap&) { hide(); };
    m_handlers["pass"] = [this](const QVariantMap&) { setFilterMode(int(FilterChoice::Pass)); };
    m_handlers["filt"] = [this](const QVariantMap&) { setFilterMode(int(FilterChoice::Filter)); };
    m_handlers["deny"] = [this](const QVariantMap&) { setFilterMode(int(FilterChoice::Deny)); };
    for (const char* profile : {"Home", "Network", "Road"})
        m_handlers[profile] = [this, profile](const QVariantMap&) { setProfile(profile); };
    m_handlers["ISCustom"] = [this](const QVariantMap&) { customizeZone(kZoneInternet); };
    m_handlers["NSCustom"] = [this](const QVariantMap&) { customizeZone(kZoneIntranet); };
    m_handlers["ISDefault"] = [this](const QVariantMap&) { zoneDefault(kZoneInternet); };
    m_handlers["NSDefault"] = [this](const QVariantMap&) { zoneDefault(kZoneIntranet); };
    m_handlers["NSSites"] = [this](const QVariantMap&) { editZoneSites(); };
    const std::pair<const char*, int> lists[] = {{"Trusted", kZoneTrusted}, {"Blocked", kZoneRestricted}};
    for (const auto& [name, zone] : lists) {
        const QString prefix = name;
        m_handlers[prefix + "Add"] = [this, zone = zone](const QVariantMap&) { siteCommand(zone, 'a'); };
        m_handlers[prefix + "Edit"] = [this, zone = zone](const QVariantMap&) { siteCommand(zone, 'e'); };
        m_handlers[prefix + "Remove"] = [this, zone = zone](const QVariantMap&) { siteCommand(zone, 'r'); };
    }
    m_handlers["MenuFile"] = [this](const QVariantMap&) { openMenu("MenuFile", *m_fileMenu); };
    m_handlers["MenuView"] = [this](const QVariantMap&) { openMenu("MenuView", viewMenu()); };
    m_handlers["MenuHelp"] = [this](const QVariantMap&) { openMenu("MenuHelp", *m_helpMenu); };
}

void CHV4Dlg::clickElement(const QString& id, const QVariantMap& attributes) {
    auto it = m_handlers.find(id);
    if (it != m_handlers.end())
        it->second(attributes);
}

QPoint CHV4Dlg::menuPosition(const QString& element) const {
    auto it = m_placed.find(element);
    if (it == m_placed.end())
        return mapToGlobal(QPoint(0, 0));
    const qreal zoom = m_view->zoomFactor();
    return mapToGlobal(QPoint(int(it->second.left() * zoom), int(it->second.bottom() * zoom)));
}

void CHV4Dlg::openMenu(const QString& element, CFlatMenu& menu) {
    menu.popup(menuPosition(element));
}

void CHV4Dlg::setFilterMode(int choice) {
    m_app.windowCommands()->SetFilterMode(FilterChoice(choice));
    m_tray->setModeIcon(m_app.windowCommands()->TrayIcon());
    layOut();
}

void CHV4Dlg::setProfile(const char* element) {
    m_app.windowCommands()->SetProfileElement(element);
    fillSites();
    markSliders();
}

void CHV4Dlg::onSliderMoved() {
    const int is = m_isSlider->value();
    const int ns = m_nsSlider->value();
    m_bridge->setText("ISDesc", sliderText(kZoneInternet, is));
    m_bridge->copyAttribute("ISImg", "src", QString("n%1").arg(is));
    m_bridge->setText("NSDesc", sliderText(kZoneIntranet, ns));
    m_bridge->copyAttribute("NSImg", "src", QString("n%1").arg(ns));
    m_app.windowCommands()->SetSecurityLevels(is, ns);
}

void CHV4Dlg::onProcessSliderMoved() {
    const int pi = m_piSlider->value();
    m_app.windowCommands()->SetProcessInspectionPosition(pi);
    m_bridge->copyAttribute("PIImg", "src", QString("n%1").arg(pi));
}

void CHV4Dlg::zoneDefault(int zone) {
    m_app.windowCommands()->SetZoneLevel(zone, zone == kZoneInternet ? kLevelHigh : kLevelLow);
    markSliders();
}

void CHV4Dlg::customizeZone(int zone) {
    CHVManager& manager = *m_app.manager();
    bool confirmed = false;
    modal([&] { confirmed = m_dialogs->customizeZone(zone, manager.Zones()); });
    if (!confirmed)
        return;
    m_app.windowCommands()->SetZoneLevel(zone, kLevelCustom);
    markSliders();
}

// The sites dialog works on copies, which the command takes once it is confirmed.
void CHV4Dlg::editZoneSites() {
    const ZoneSettings& zones = m_app.manager()->Zones();
    SiteList intranet = zones.Sites(zones.CurrentProfile(), kZoneIntranet);
    SiteList internet = zones.Sites(zones.CurrentProfile(), kZoneInternet);
    bool confirmed = false;
    modal([&] { confirmed = m_dialogs->editZoneSites(intranet, internet); });
    if (confirmed)
        m_app.windowCommands()->SetZoneSites(intranet, internet);
}

void CHV4Dlg::siteCommand(int zone, char action) {
    WindowCommands& commands = *m_app.windowCommands();
    CHVListCtrl& list = zone == kZoneTrusted ? *m_trusted : *m_blocked;
    const QString title = zone == kZoneTrusted ? "Trusted site" : "Blocked site";
    const SiteRow selected{list.selectedText(0).toStdString(), list.selectedText(1).toStdString()};
    if (action != 'a' && list.selectedRow() < 0)
        return;
    if (action == 'r') {
        commands.RemoveSite(zone, selected);
    } else {
        QString site = action == 'e' ? QString::fromStdString(selected.site) : QString();
        QString mask = action == 'e' ? QString::fromStdString(selected.mask) : QString("255.255.255.255");
        bool confirmed = false;
        modal([&] { confirmed = m_dialogs->editSite(title, site, mask); });
        if (!confirmed)
            return;
        if (action == 'e')
            commands.EditSite(zone, selected, site.trimmed().toStdString(), mask.trimmed().toStdString());
        else
            commands.AddSite(zone, site.trimmed().toStdString(), mask.trimmed().toStdString());
    }
    fillSites();
}

void CHV4Dlg::toggleMail(const QVariantMap& attributes) {
    m_app.windowCommands()->SetBlockMail(attributes.value("mode").toString() == "2");
}

void CHV4Dlg::reset() {
    if (m_busy)
        return;
    bool yes = false;
    modal([&] { yes = m_dialogs->ask(text(1331)); });
    if (!yes)
        return;
    m_app.windowCommands()->ResetToDefaults();
    fillPorts();
    fillApplications();
    fillProcesses();
    fillSites();
    markSliders();
    markMode();
    markMailButton();
    markProfile();
    m_tray->setModeIcon(m_app.windowCommands()->TrayIcon());
}

void CHV4Dlg::settings() {
    if (m_busy)
        return;
    const uint32_t blockMail = m_app.manager()->Settings().m_blockMail;
    modal([&] { m_dialogs->settings(); });
    if (m_app.manager()->Settings().m_blockMail != blockMail)
        refreshMailButton();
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

void CHV4Dlg::refreshApplications() {
    fillApplications();
}

void CHV4Dlg::refreshProcessMonitor() {
    fillProcesses();
}

void CHV4Dlg::refreshMailButton() {
    markMailButton();
}

void CHV4Dlg::showFirewallLog() {
    m_bridge->clickElement("FirewallLog");
    switchPage(MainPage::FirewallLog);
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

} // namespace hv
