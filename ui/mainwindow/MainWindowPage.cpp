/*
 * Shows the window's HTML page in a web view and lays native controls over its placeholder
 * elements. Loading a page forgets the old rectangles and hides the controls; the script in the
 * new page then measures its elements, the bridge delivers the rectangles to m_placed, and
 * layOut() turns them into widget positions. layOut() and menuPosition() therefore depend on the
 * latest measurement, and layOut() has to be called again after a new one.
 */
#include "ui/mainwindow/MainWindowPage.h"

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

namespace hv {
namespace {

// The page of the window: links that would leave it are not followed, and it opens no windows.
class GuardedPage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    // Refuses only clicked links. The window's own load() arrives with another navigation type and
    // has to get through, or no page would appear.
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

// The three menu elements appear here as well as among the handled ones: a click on them is
// reported, and menuPosition() needs their rectangles.
QStringList placeholderElements() {
    return {"divTrustedIP", "divBlockedIP",    "ISSlider",
            "NSSlider",     "divApplications", "divProcessInspection",
            "PISlider",     "divFirewallLog",  "divPortTracking",
            "MenuFile",     "MenuView",        "MenuHelp"};
}

} // namespace

MainWindowPage::MainWindowPage(QWidget& window, PageSource source, bool small)
    : QObject(&window), m_window(window), m_source(std::move(source)), m_small(small) {
    m_view = new QWebEngineView(&window);
    // Set first, because the settings and the bridge below apply to the page the view holds at
    // that moment.
    m_view->setPage(new GuardedPage(m_view));
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_view->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    m_bridge = new PageBridge(handledElements(), placeholderElements(), &window);
    m_bridge->attach(*m_view->page());
    // Each measurement replaces the whole map, so an element that has gone from the page loses its
    // rectangle too.
    connect(m_bridge, &PageBridge::placeholdersPlaced, this,
            [this](const PlaceholderRects& rects) { m_placed = rects; });
    // Counts every finished load, whether or not it succeeded.
    connect(m_view, &QWebEngineView::loadFinished, this, [this](bool) { ++m_loads; });
}

void MainWindowPage::setOverlays(std::vector<Overlay> overlays) {
    m_overlays = std::move(overlays);
    for (const Overlay& o : m_overlays)
        o.widget->hide();
}

QString MainWindowPage::url() const {
    return m_view->url().toString();
}

void MainWindowPage::loadActive(uint32_t activeSkin) {
    SkinPage page;
    page.kind = SkinPage::Kind::BuiltIn;
    if (m_source.skins)
        page = m_source.skins->PageFor(activeSkin, m_small);
    // Keep makes sense only with a page on show. Before the first load the URL is empty, and the
    // built-in page is taken instead.
    if (page.kind == SkinPage::Kind::Keep && m_view->url().isEmpty())
        page.kind = SkinPage::Kind::BuiltIn;
    show(page);
}

void MainWindowPage::show(const SkinPage& page) {
    if (page.kind == SkinPage::Kind::Keep)
        return;
    const std::string path = page.kind == SkinPage::Kind::File
                                 ? page.path
                                 : m_source.builtinFolder + (m_small ? "/small.htm" : "/main.htm");
    // The old page's state is dropped before the load starts, so no control can be laid out by
    // rectangles that belong to the page being left.
    m_ready = false;
    m_placed.clear();
    for (const Overlay& o : m_overlays)
        o.widget->hide();
    m_view->load(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void MainWindowPage::layOut(MainPage page) {
    const qreal zoom = m_view->zoomFactor();
    const QPoint origin = m_view->geometry().topLeft();
    for (const Overlay& o : m_overlays) {
        auto it = m_placed.find(o.element);
        // The element must be larger than the inset on both sides together: with an inset of 2, a
        // width of 4 leaves nothing and hides the control, while 5 leaves one pixel.
        const bool shown = o.page == page && it != m_placed.end() && it->second.width() > 2 * o.inset &&
                           it->second.height() > 2 * o.inset;
        if (!shown) {
            o.widget->hide();
            continue;
        }
        const QRectF r = it->second;
        // Each edge is scaled and rounded by itself, so elements that touch still touch. The 1 is
        // taken off because QRect's corner point is inclusive: at zoom 1.25, left 10 and right 110
        // give 13 and 137, a width of 125.
        QRect placed(QPoint(int(r.left() * zoom + 0.5), int(r.top() * zoom + 0.5)),
                     QPoint(int(r.right() * zoom + 0.5) - 1, int(r.bottom() * zoom + 0.5) - 1));
        // The rectangles count from the view's corner, so its position in the window is added.
        placed = placed.adjusted(o.inset, o.inset, -o.inset, -o.inset).translated(origin);
        o.widget->setGeometry(placed);
        o.widget->show();
        o.widget->raise();
    }
}

// Gives the element's lower left corner, or the window's upper left one while the element has no
// rectangle, as between show() and the next measurement.
QPoint MainWindowPage::menuPosition(const QString& element) const {
    auto it = m_placed.find(element);
    if (it == m_placed.end())
        return m_window.mapToGlobal(QPoint(0, 0));
    const qreal zoom = m_view->zoomFactor();
    return m_window.mapToGlobal(QPoint(int(it->second.left() * zoom), int(it->second.bottom() * zoom)));
}

} // namespace hv
