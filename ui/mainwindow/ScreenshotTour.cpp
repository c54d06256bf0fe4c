/*
 * Works through a fixed list of steps with one-shot timers, so the event loop stays free to draw
 * between them. The constructor fills the list, sizes and shows the window and waits for its page;
 * next() then prepares a step, and capture() opens the step's popup, if it has one, and saves the
 * picture. They share m_at, which moves on only after a picture is handled, so the step prepared
 * is the step captured. When the list is used up, m_done runs.
 */
#include "ui/mainwindow/ScreenshotTour.h"

#include "ui/dialogs/TipDlg.h"
#include "ui/mainwindow/HV4Dlg.h"
#include "ui/mainwindow/MainMenuPage.h"
#include "ui/mainwindow/MainWindowLists.h"
#include "ui/mainwindow/MainWindowMenus.h"
#include "ui/widgets/FlatMenu.h"
#include "ui/widgets/HVListCtrl.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTimer>

namespace hv {
namespace {

// Time for the page's script and the web engine to draw a change before the picture is taken.
constexpr int kSettleMs = 700;
// The demo's traffic fills the lists before the first picture.
constexpr int kStartDelayMs = 6000;

// popup() returns at once; exec() would hold the caller until the menu closed, and capture() could
// not go on to take the picture.
QWidget* popupAt(QMenu& menu, QPoint at) {
    menu.popup(at);
    return &menu;
}

} // namespace

// The window is the parent and so owns the tour; the timers have the tour as their context and do
// not fire once it is gone.
ScreenshotTour::ScreenshotTour(CHV4Dlg& window, QString folder, std::function<void()> done)
    : QObject(&window), m_window(window), m_folder(std::move(folder)), m_done(std::move(done)) {
    // The folder has to exist before the first picture, as saving a pixmap does not create
    // directories.
    QDir().mkpath(m_folder);
    // Planning here, before the page is ready, is fine because the steps are only closures:
    // windows, menus and lists are fetched when a step runs.
    planSteps();
    m_window.resize(m_window.smallLayout() ? QSize(460, 635) : QSize(800, 740));
    m_window.show();
    auto* wait = new QTimer(this);
    wait->setInterval(100);
    connect(wait, &QTimer::timeout, this, [this, wait] {
        if (!m_window.pageReady())
            return;
        // Without the stop, each later 100 ms tick would schedule another start and several runs
        // would advance m_at together.
        wait->stop();
        QTimer::singleShot(kStartDelayMs, this, &ScreenshotTour::next);
    });
    wait->start();
}

// Every page, every menu, the tip of the day and the permission editor, in the order of their file
// names.
void ScreenshotTour::planSteps() {
    // The bridge does not report the window's own clicks back, so the window and the page are each
    // told of the change.
    auto page = [this](const char* element) {
        return [this, element] {
            m_window.clickElement(element);
            m_window.bridge().clickElement(element);
        };
    };
    auto none = []() -> QWidget* { return nullptr; };
    // The menu comes as a function, so it is looked up when the step opens it.
    auto pageMenu = [this](std::function<QMenu&()> menu, const char* element) {
        return [this, menu, element]() -> QWidget* {
            return popupAt(menu(), m_window.page().menuPosition(element));
        };
    };
    auto listMenu = [this](MainPage listPage, std::function<CHVListCtrl&()> list) {
        return [this, listPage, list]() -> QWidget* {
            return popupAt(m_window.listMenu(listPage), list().mapToGlobal(QPoint(60, 60)));
        };
    };
    auto applications = [this]() -> CHVListCtrl& { return m_window.lists().applications(); };
    // Order matters beyond the file names: a step with an empty prepare keeps the page an earlier
    // step opened. Steps 07 to 09 stay on the main menu that 06 clicked, and 11 stays on the
    // applications page of 10.
    m_steps = {
        {"01-main-menu", page("MainMenu"), none},
        {"02-applications", page("Applications"), none},
        {"03-process-monitor", page("ProcessInspection"), none},
        {"04-firewall-log", page("FirewallLog"), none},
        {"05-port-tracking", page("PortTracking"), none},
        {"06-menu-file", page("MainMenu"),
         pageMenu([this]() -> QMenu& { return m_window.menus().file(); }, "MenuFile")},
        {"07-menu-view", [] {}, pageMenu([this]() -> QMenu& { return m_window.viewMenu(); }, "MenuView")},
        {"08-menu-help", [] {}, pageMenu([this]() -> QMenu& { return m_window.menus().help(); }, "MenuHelp")},
        {"09-menu-tray", [] {},
         [this]() -> QWidget* {
             return popupAt(m_window.trayMenu(), m_window.mapToGlobal(QPoint(300, 200)));
         }},
        {"10-menu-applications", page("Applications"),
         [this, menu = listMenu(MainPage::Applications, applications)]() -> QWidget* {
             // The row is selected before menu() asks the window for the list's menu; step 11 then
             // opens the same menu with the selection cleared.
             m_window.lists().applications().selectRow(0);
             return menu();
         }},
        {"11-menu-applications-none", [this] { m_window.lists().applications().clearSelection(); },
         listMenu(MainPage::Applications, applications)},
        {"12-menu-process-monitor", page("ProcessInspection"),
         listMenu(MainPage::ProcessMonitor,
                  [this]() -> CHVListCtrl& { return m_window.lists().processes(); })},
        {"13-menu-firewall-log", page("FirewallLog"),
         listMenu(MainPage::FirewallLog,
                  [this]() -> CHVListCtrl& { return m_window.lists().firewallLog(); })},
        {"14-menu-port-tracking", page("PortTracking"),
         listMenu(MainPage::PortTracking, [this]() -> CHVListCtrl& { return m_window.lists().ports(); })},
        {"15-tip-of-the-day", page("MainMenu"),
         [this]() -> QWidget* {
             auto* tip = new CTipDlg(23004, true, &m_window);
             // The close() in capture() also frees the dialog, since nothing else here keeps it.
             tip->setAttribute(Qt::WA_DeleteOnClose);
             tip->show();
             return tip;
         }},
        // The editor runs modally, as the process list's "Customize rules..." runs it; the picture is
        // taken while it is open and closing it ends its loop.
        {"16-permission-editor",
         [this, page] {
             page("ProcessInspection")();
             m_window.lists().processes().selectRow(0);
             // Queued rather than called: the command blocks while the editor is open, so a direct
             // call would keep next() from setting the timer that takes the picture. The queued
             // call runs after that timer is set, and the editor's own loop serves it.
             QTimer::singleShot(0, &m_window, [this] { m_window.runCommand(cmd::CustomizeProc); });
         },
         []() -> QWidget* { return QApplication::activeModalWidget(); }},
    };
}

void ScreenshotTour::next() {
    if (m_at >= m_steps.size()) {
        m_done();
        return;
    }
    const Step& step = m_steps[m_at];
    step.prepare();
    // The step is looked up by m_at when the timer fires; m_at has not changed by then.
    QTimer::singleShot(kSettleMs, this, [this] { capture(m_steps[m_at]); });
}

// The window's picture, with a shown popup drawn over it where it stands.
void ScreenshotTour::capture(const Step& step) {
    // A popup gets half the settling time again: a menu step is pictured about 700 + 350 = 1050 ms
    // after its prepare, a plain page after about 700 ms.
    QWidget* popup = step.popup();
    QTimer::singleShot(popup ? kSettleMs / 2 : 0, this, [this, popup, name = step.name] {
        QPixmap picture = m_window.grab();
        if (popup) {
            // The popup is a window of its own, which grab() of the main window leaves out, so it
            // is placed by its offset from the window, negative when it starts further left or
            // higher.
            const QPoint at = m_window.mapFromGlobal(popup->mapToGlobal(QPoint(0, 0)));
            QPixmap over = popup->grab();
            // The canvas covers both. With an 800x740 window and a 200x100 popup at (-20, 700),
            // the area starts at (-20, 0) and measures 820x800; the window is drawn at (20, 0) and
            // the popup at (0, 700).
            QRect area = QRect(QPoint(0, 0), picture.deviceIndependentSize().toSize())
                             .united(QRect(at, over.deviceIndependentSize().toSize()));
            // Sizes so far are device-independent; the pixmap needs real pixels, so 820x800
            // becomes 1640x1600 at a ratio of 2.
            QPixmap both(area.size() * picture.devicePixelRatio());
            both.setDevicePixelRatio(picture.devicePixelRatio());
            both.fill(QColor(90, 90, 90));
            QPainter p(&both);
            p.drawPixmap(-area.topLeft(), picture);
            p.drawPixmap(at - area.topLeft(), over);
            // Painting has to end before the pixmap is copied.
            p.end();
            picture = both;
            // Closed before the next step, so that it does not stay open over the following
            // pictures.
            popup->close();
        }
        picture.save(m_folder + "/" + name + ".png");
        ++m_at;
        next();
    });
}

} // namespace hv
