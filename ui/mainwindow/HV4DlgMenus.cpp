// The main window's menus and the commands behind them: File, View, Help, the tray menu and the four
// list menus, and how each command reaches the core.

#include "app/HV4App.h"
#include "driver/PermissionBlockLayout.h"
#include "platform/Diagnostics.h"
#include "platform/DriveMap.h"
#include "platform/ModulePath.h"
#include "platform/StringTable.h"
#include "rules/Manager.h"
#include "ui/core/HelpPages.h"
#include "ui/mainwindow/HV4Dlg.h"
#include "ui/mainwindow/TrayIcon.h"
#include "ui/widgets/FlatMenu.h"
#include "ui/widgets/HVListCtrl.h"
#include "ui/widgets/ListIcons.h"

#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace hv {
namespace {

QString text(uint32_t id) {
    return QString::fromStdString(loadString(id));
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// The path has no slash at its end, so callers add one before a file name.
std::string programFolder() {
    return QFileInfo(QString::fromStdString(modulePath())).absolutePath().toStdString();
}

// The report viewer beside the program.
std::string reportViewerPath() {
    return programFolder() + "/halvane-report";
}

// Items are found by the command id in their data. Separators carry none and read as 0, so 0 can't
// serve as an id here. Submenus are not searched.
void enableItem(QMenu& menu, int id, bool enabled) {
    for (QAction* action : menu.actions())
        if (action->data().toInt() == id)
            action->setEnabled(enabled);
}

// The separator follows only when it stands directly before the item. In the log menu "Advanced
// Reports" is at index 3 with a separator at 2, so both go; in the View menu it stands at 4 after
// the log report, so it goes alone.
void showItem(QMenu& menu, int id, bool visible) {
    const QList<QAction*> actions = menu.actions();
    for (int i = 0; i < actions.size(); ++i) {
        if (actions[i]->data().toInt() != id)
            continue;
        actions[i]->setVisible(visible);
        // The separator before the item goes with it.
        if (i > 0 && actions[i - 1]->isSeparator())
            actions[i - 1]->setVisible(visible);
    }
}

} // namespace

// Builds the menus once; viewMenu, trayMenu and listMenu later adjust these same objects as they
// open, so this has to run before any of them.
void CHV4Dlg::createMenus() {
    // The window is the parent and deletes the menus with itself. Connecting every menu made here
    // to runCommand gives one path for commands, whichever menu they come from.
    auto make = [this](const QString& title) {
        auto* menu = new CFlatMenu(title, this);
        connect(menu, &CFlatMenu::commandChosen, this, &CHV4Dlg::runCommand);
        return menu;
    };
    m_fileMenu = make("File");
    m_fileMenu->addCommand("&Settings...", cmd::Settings);
    m_fileMenu->addSeparator();
    m_fileMenu->addCommand("Shut&down Halvane", cmd::Shutdown);

    m_viewMenu = make("View");
    m_viewMenu->addCommand("&Hide Halvane", cmd::Hide);
    m_viewMenu->addSeparator();
    m_viewMenu->addCommand("HTML &Port Tracking Report", cmd::PortReportHtml);
    m_viewMenu->addCommand("HTML &Firewall Log", cmd::LogReportHtml);
    m_viewMenu->addCommand("Advanced Reports", cmd::AdvancedReports);
    m_viewMenu->addSeparator();
    // Left empty here, since viewMenu fills it on each opening. It is connected like the others,
    // so a chosen skin reaches runCommand too.
    m_skinsMenu = make("Skins");
    m_viewMenu->addMenu(m_skinsMenu);

    m_helpMenu = make("Help");
    m_helpMenu->addCommand("Halvane &Help", cmd::Help);
    m_helpMenu->addCommand("Tip of the Day", cmd::TipOfTheDay);
    m_helpMenu->addSeparator();
    m_helpMenu->addCommand("&About Halvane 6.0...", cmd::About);

    m_trayMenu = make(QString());
    QAction* main = m_trayMenu->addCommand("&Main Menu...", cmd::MainMenu);
    QFont bold = main->font();
    bold.setBold(true);
    main->setFont(bold);
    m_trayMenu->setDefaultAction(main);
    m_trayMenu->addSeparator();
    m_trayMenu->addCommand("Allow Traffic", cmd::AllowTraffic);
    m_trayMenu->addCommand("Filter Traffic", cmd::FilterTraffic);
    m_trayMenu->addCommand("Block Traffic", cmd::BlockTraffic);
    m_trayMenu->addSeparator();
    m_trayMenu->addCommand("&Settings", cmd::Settings);
    m_trayMenu->addCommand("&About Halvane", cmd::About);
    m_trayMenu->addCommand("Halvane Help", cmd::Help);
    m_trayMenu->addSeparator();
    m_trayMenu->addCommand("&Exit", cmd::Shutdown);
    // The tray menu is refreshed by its own signal, while a list menu is refreshed by showListMenu
    // just before it pops up.
    connect(m_trayMenu, &QMenu::aboutToShow, this, [this] { trayMenu(); });

    // The list menus are stored by page, and the Main Menu page gets none, so listMenu must be
    // asked only for one of the four pages entered below.
    CFlatMenu* log = make(QString());
    log->addCommand("Clear Report", cmd::ClearLog);
    log->addCommand("Save Report As ..", cmd::SaveLogReport);
    log->addSeparator();
    log->addCommand("Advanced Reports", cmd::AdvancedReports);
    m_listMenus[MainPage::FirewallLog] = log;

    CFlatMenu* ports = make(QString());
    ports->addCommand("View Properties", cmd::ViewProperties);
    ports->addCommand("Refresh", cmd::RefreshPorts);
    ports->addSeparator();
    ports->addCommand("Save Report As ..", cmd::SavePortReport);
    m_listMenus[MainPage::PortTracking] = ports;

    CFlatMenu* apps = make(QString());
    apps->addCommand("Set All rules to Allow Traffic", cmd::AppAllow);
    apps->addCommand("Set All rules to Filter Traffic", cmd::AppFilter);
    apps->addCommand("Set All rules to Deny Traffic", cmd::AppDeny);
    apps->addSeparator();
    apps->addCommand("Customize rules...", cmd::CustomizeApp);
    apps->addCommand("Remove application", cmd::RemoveApp);
    apps->addCommand("Add new application...", cmd::AddApp);
    apps->addSeparator();
    apps->addCommand("Advanced Application Settings", cmd::AdvancedApp);
    apps->addCommand("Restore default settings", cmd::RestoreApp);
    m_listMenus[MainPage::Applications] = apps;

    CFlatMenu* procs = make(QString());
    procs->addCommand("Set All rules to Allow", cmd::ProcAllow);
    procs->addCommand("Set All rules to Filter", cmd::ProcFilter);
    procs->addCommand("Set All rules to Deny", cmd::ProcDeny);
    procs->addSeparator();
    procs->addCommand("Customize rules...", cmd::CustomizeProc);
    procs->addCommand("Remove application", cmd::RemoveProc);
    procs->addCommand("Add new application...", cmd::AddProc);
    procs->addSeparator();
    procs->addCommand("Restore default settings", cmd::RestoreProc);
    m_listMenus[MainPage::ProcessMonitor] = procs;
}

bool CHV4Dlg::databaseConnected() const {
    return m_app.log().isConnected();
}

// The View menu as it opens: "Advanced Reports" only with the log database, the skins listed anew.
CFlatMenu& CHV4Dlg::viewMenu() {
    showItem(*m_viewMenu, cmd::AdvancedReports, databaseConnected());
    // The old items are deleted here, so no pointer to a skin's action may be kept from one
    // opening to the next.
    m_skinsMenu->clear();
    std::vector<SkinMenuItem> items;
    if (m_pages.skins)
        items = m_pages.skins->MenuItems(m_app.settings().m_activeSkin);
    for (const SkinMenuItem& item : items) {
        // The skin's id becomes the command id, which runCommand recognises by its range.
        QAction* action = m_skinsMenu->addCommand(qs(item.text), int(item.id));
        action->setCheckable(true);
        action->setChecked(item.checked);
    }
    // Without skins the submenu and the separator before it are removed.
    QAction* skins = m_skinsMenu->menuAction();
    skins->setVisible(!items.empty());
    // The separator is looked up by position: with the submenu at index 6 it is the one at 5.
    // Visibility is set both ways, because the menu is reused and both must return once there are
    // skins.
    const QList<QAction*> actions = m_viewMenu->actions();
    const int at = int(actions.indexOf(skins));
    if (at > 0 && actions[at - 1]->isSeparator())
        actions[at - 1]->setVisible(!items.empty());
    return *m_viewMenu;
}

CFlatMenu& CHV4Dlg::trayMenu() {
    // These three open a dialog, which can't be done while another one runs. The traffic modes
    // need none and stay enabled.
    for (int id : {cmd::Settings, cmd::About, cmd::Shutdown})
        enableItem(*m_trayMenu, id, !m_busy);
    // The mode in force carries a check mark.
    const std::string mode = m_app.windowCommands()->FilterModeElement();
    // Pairs the commands with the names FilterModeElement returns. Comparing all three on each
    // opening also takes the mark off the former mode; a name not listed here leaves all three
    // unmarked.
    const std::pair<int, const char*> modes[] = {
        {cmd::AllowTraffic, "pass"}, {cmd::FilterTraffic, "filt"}, {cmd::BlockTraffic, "deny"}};
    for (QAction* action : m_trayMenu->actions()) {
        for (const auto& [id, element] : modes) {
            if (action->data().toInt() == id) {
                action->setCheckable(true);
                action->setChecked(mode == element);
            }
        }
    }
    return *m_trayMenu;
}

// A list menu for the list's selection as it is now.
CFlatMenu& CHV4Dlg::listMenu(MainPage page) {
    CFlatMenu& menu = *m_listMenus.at(page);
    if (page == MainPage::Applications) {
        const bool selected = m_appList->selectedRow() >= 0;
        // These commands act on the selected row and are greyed without one. Adding a program, the
        // advanced settings and restoring the defaults need no row and stay enabled.
        for (int id : {cmd::AppAllow, cmd::AppFilter, cmd::AppDeny, cmd::CustomizeApp, cmd::RemoveApp})
            enableItem(menu, id, selected);
        QAction* customize = nullptr;
        for (QAction* action : menu.actions())
            if (action->data().toInt() == cmd::CustomizeApp)
                customize = action;
        QFont font = customize->font();
        // Both the font and the default item are set in either case, since the menu is reused and
        // the bold type of an earlier opening has to be undone when nothing is selected.
        font.setBold(selected);
        customize->setFont(font);
        menu.setDefaultAction(selected ? customize : nullptr);
    } else if (page == MainPage::FirewallLog) {
        showItem(menu, cmd::AdvancedReports, databaseConnected());
    }
    return menu;
}

void CHV4Dlg::showListMenu(MainPage page, const QPoint& globalPos) {
    listMenu(page).popup(globalPos);
}

void CHV4Dlg::runCommand(int id) {
    // Skin ids are handled before the switch because they form a range of 1000, with SkinDefault +
    // 999 as the last, and not fixed cases.
    if (id >= cmd::SkinDefault && id < cmd::SkinDefault + 1000) {
        chooseSkin(id);
        return;
    }
    switch (id) {
    case cmd::Settings:
        settings();
        break;
    case cmd::Shutdown:
        shutdown();
        break;
    case cmd::Hide:
        hide();
        break;
    case cmd::MainMenu:
        restore();
        break;
    case cmd::About:
        if (!m_busy)
            modal([this] { m_dialogs->about(); });
        break;
    case cmd::TipOfTheDay:
        if (!m_busy)
            modal([this] { m_dialogs->tipOfTheDay(); });
        break;
    case cmd::Help:
        help();
        break;
    case cmd::AllowTraffic:
    case cmd::FilterTraffic:
    case cmd::BlockTraffic:
        setFilterMode(id == cmd::AllowTraffic   ? int(FilterChoice::Pass)
                      : id == cmd::BlockTraffic ? int(FilterChoice::Deny)
                                                : int(FilterChoice::Filter));
        // Follows setFilterMode so that the page is marked with the mode just set.
        markMode();
        break;
    case cmd::PortReportHtml:
    case cmd::LogReportHtml:
    case cmd::SaveLogReport:
    case cmd::SavePortReport:
        reportCommand(id);
        break;
    case cmd::AdvancedReports:
        advancedReports();
        break;
    case cmd::ClearLog:
        liveLog().Clear();
        break;
    case cmd::ViewProperties:
        viewProperties();
        break;
    case cmd::RefreshPorts:
        fillPorts();
        break;
    default:
        // The tests rely on the order of the id values: an id numbered between the ends of a range
        // goes to that range's method. The advanced settings open only because their id lies
        // outside the two ranges tested before it. An id that fits nowhere is ignored.
        if (id >= cmd::AppAllow && id <= cmd::AppDeny)
            applicationCommand(id);
        else if (id >= cmd::CustomizeApp && id <= cmd::RestoreApp)
            applicationCommand(id);
        else if (id == cmd::AdvancedApp)
            modal([this] { m_dialogs->advancedSettings(); });
        else if (id >= cmd::ProcAllow && id <= cmd::RestoreProc)
            processCommand(id);
        break;
    }
}

void CHV4Dlg::chooseSkin(int id) {
    if (!m_pages.skins)
        return;
    if (auto page = m_pages.skins->ChooseSkin(uint32_t(id), m_app.registry(), m_app.settings(), m_small))
        showPage(*page);
}

void CHV4Dlg::help() {
    // The current page's number picks the help file, so help opens on what the user is looking at.
    m_dialogs->openDocument(qs(helpFilePath(int(m_page), programFolder())));
}

// The report viewer prints its report: started directly, with no arguments and no shell, its output
// goes into a file of the data folder that opens in the desktop's viewer once it is complete.
void CHV4Dlg::advancedReports() {
    const std::string viewer = reportViewerPath();
    // A missing viewer also counts as not executable, so without the database or the viewer the
    // command does nothing.
    if (!databaseConnected() || !QFileInfo(qs(viewer)).isExecutable())
        return;
    const QString report = qs(dataFolder()) + "/HV_AdvancedReport.txt";
    // The window is the parent, so a viewer object still there when the window goes is deleted
    // with it.
    auto* process = new QProcess(this);
    process->setStandardOutputFile(report);
    // deleteLater is used because the object is still sending this signal. The report opens only
    // after a normal exit with code 0, so a crashed or failed run shows no partial file.
    connect(process, &QProcess::finished, this,
            [this, process, report](int code, QProcess::ExitStatus status) {
                process->deleteLater();
                if (status == QProcess::NormalExit && code == 0)
                    m_dialogs->openDocument(report);
            });
    // A process that failed to start never sends finished, so it is released here. After other
    // errors, such as a crash, finished does the releasing.
    connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    process->start(qs(viewer), {});
}

// The folder that holds the selected row's program, opened in the desktop's file manager.
void CHV4Dlg::viewProperties() {
    // Column 5 holds the program's path, as fillPorts lays out the row. It is empty when no row is
    // selected or the path is unknown, and there is no folder to open then.
    const QString path = m_portList->selectedText(5);
    if (path.isEmpty())
        return;
    // The rows name programs by their Windows path, which the file manager can't open; a path with
    // no host form is used as it stands.
    const std::string host = windowsToHostPath(path.toStdString()).value_or(path.toStdString());
    const QFileInfo file(qs(host));
    // For a program that no longer exists, the folder part of the path as written is used.
    m_dialogs->openDocument(file.exists() ? file.absolutePath() : file.path());
}

void CHV4Dlg::reportCommand(int id) {
    WindowCommands& commands = *m_app.windowCommands();
    auto open = [this](const std::string& path) { m_dialogs->openDocument(qs(path)); };
    switch (id) {
    case cmd::PortReportHtml:
        commands.QuickPortTrackingReport(open);
        // The list is refilled after the report, so that the page shows a current state as well.
        fillPorts();
        break;
    case cmd::LogReportHtml:
        commands.QuickFirewallLogReport(liveLog().Lines(), open);
        break;
    case cmd::SaveLogReport:
    case cmd::SavePortReport: {
        const bool log = id == cmd::SaveLogReport;
        const ReportContext context = currentReportContext();
        const std::string proposed =
            proposedReportName(log ? kFirewallLogReportPrefix : kPortTrackingReportPrefix, context) + ".txt";
        QString path;
        // The path stays empty when the user cancels or another dialog is running, and nothing is
        // written in either case. The log's lines are read after the dialog closes, so lines that
        // arrived while it was open are in the report.
        modal([&] { path = m_dialogs->saveReport(qs(proposed)); });
        if (path.isEmpty())
            return;
        const bool saved = log ? commands.SaveFirewallLogReport(path.toStdString(), liveLog().Lines())
                               : commands.SavePortTrackingReport(path.toStdString());
        if (!saved)
            m_dialogs->message("The report could not be written to " + path + ".",
                               WindowDialogs::Icon::Exclamation);
        break;
    }
    default:
        break;
    }
}

// Commands that get past their checks end at fillApplications, which shows the result; the early
// returns skip it because they changed nothing.
void CHV4Dlg::applicationCommand(int id) {
    WindowCommands& commands = *m_app.windowCommands();
    // Column 4, the path, identifies the application to the core; column 0 is only for the
    // question. Both are read before any dialog opens, so the command keeps to this application
    // even if the list changes meanwhile.
    const std::string path = m_appList->selectedText(4).toStdString();
    const QString description = m_appList->selectedText(0);
    switch (id) {
    case cmd::AppAllow:
    case cmd::AppFilter:
    case cmd::AppDeny:
        if (path.empty())
            return;
        commands.SetApplicationMode(path, id == cmd::AppAllow  ? ModeAllow
                                          : id == cmd::AppDeny ? ModeDeny
                                                               : ModeFilter);
        break;
    case cmd::CustomizeApp: {
        const CHVApp* app = path.empty() ? nullptr : m_app.manager()->Apps().FindApp(path);
        if (!app)
            return;
        // The dialog works on a copy, so a cancel leaves the rules in force untouched. A confirmed
        // copy goes back by path and not through the pointer found before the dialog.
        CHVApp copy = *app;
        bool confirmed = false;
        modal([&] { confirmed = m_dialogs->editRules(copy); });
        if (!confirmed)
            return;
        commands.EditApplicationRules(path, copy);
        break;
    }
    case cmd::RemoveApp: {
        if (path.empty())
            return;
        bool yes = false;
        modal([&] { yes = m_dialogs->ask(text(1203).replace("%1", description)); });
        if (!yes)
            return;
        // A predefined application can be refused, and the user is told why the row is still
        // there.
        if (commands.RemoveApplication(path) == ListChange::PredefinedRefused)
            m_dialogs->message(text(kMsgPredefinedSettings), WindowDialogs::Icon::Exclamation);
        break;
    }
    case cmd::AddApp: {
        const std::string windowsPath = chooseApplication();
        if (windowsPath.empty())
            return;
        if (commands.AddApplication(windowsPath) == ListChange::AlreadyPresent)
            m_dialogs->message(text(kMsgAlreadyPresent), WindowDialogs::Icon::Exclamation);
        break;
    }
    case cmd::RestoreApp:
        // No check of the path here: the menu offers this command without a selection too, so it
        // can be empty.
        commands.RestoreApplicationDefaults(path);
        break;
    default:
        return;
    }
    fillApplications();
}

// The program the open-file dialog chose, named as the rules name it; empty when none was chosen.
std::string CHV4Dlg::chooseApplication() {
    QString chosen;
    modal([&] { chosen = m_dialogs->openApplication(); });
    if (chosen.isEmpty())
        return {};
    // The dialog gives a host path, while the rules use Windows paths. Where no Windows form
    // exists the host path itself becomes the name.
    return hostToWindowsPath(chosen.toStdString()).value_or(chosen.toStdString());
}

// The counterpart of applicationCommand for the process list: permissions in place of firewall
// rules, with the same path column and the same refill at the end. Without the permissions there
// is nothing to change, so it returns at once.
void CHV4Dlg::processCommand(int id) {
    WindowCommands& commands = *m_app.windowCommands();
    if (!m_app.permissions())
        return;
    const std::string path = m_procList->selectedText(4).toStdString();
    switch (id) {
    case cmd::ProcAllow:
    case cmd::ProcFilter:
    case cmd::ProcDeny:
        if (path.empty())
            return;
        // Filter has no value of its own here: for a process it means asking.
        commands.SetProcessMode(path, id == cmd::ProcAllow  ? kPermAllowed
                                      : id == cmd::ProcDeny ? kPermDenied
                                                            : kPermAsk);
        break;
    case cmd::CustomizeProc:
        if (path.empty())
            return;
        // The dialog gets the path and no copy, and gives no answer back, so the list is refilled
        // however it was closed.
        modal([&] { m_dialogs->editPermissions(path); });
        break;
    case cmd::RemoveProc: {
        if (path.empty())
            return;
        bool yes = false;
        modal([&] { yes = m_dialogs->ask(text(1203).replace("%1", m_procList->selectedText(0))); });
        if (!yes)
            return;
        commands.RemoveProcessEntry(path);
        break;
    }
    case cmd::AddProc: {
        const std::string windowsPath = chooseApplication();
        if (windowsPath.empty())
            return;
        if (commands.AddProcessEntry(windowsPath) == ListChange::AlreadyPresent)
            m_dialogs->message(text(kMsgAlreadyPresent), WindowDialogs::Icon::Exclamation);
        break;
    }
    case cmd::RestoreProc:
        commands.RestoreProcessDefaults(path);
        break;
    default:
        return;
    }
    fillProcesses();
}

// The lists.

namespace {

// Serves both the application and the process list, whose rows have the same six columns. The
// selection is found again by path, since row numbers shift: if the selected program was at row 3
// and one above it was removed, it is found and selected at row 2.
void fillApplicationRows(CHVListCtrl& list, const std::vector<ApplicationRow>& rows) {
    // The selected row stays selected and in view.
    const QString selected = list.selectedText(4);
    // Drawing stays off until the rows are complete, so the list doesn't flicker through its empty
    // state.
    list.setUpdatesEnabled(false);
    list.clear();
    int keep = -1;
    for (const ApplicationRow& row : rows) {
        QTreeWidgetItem* item =
            list.insertRow(-1,
                           {qs(row.description), qs(row.fileName), qs(row.version),
                            QString::number(row.ruleCount), qs(row.path), qs(row.mode.text)},
                           listIcon(ListImage::Program));
        item->setIcon(5, modeIcon(row.mode.image));
        // The row just appended is the last one, hence the count less one. The test for an empty
        // path keeps a row without a path from being taken for the selection when nothing was
        // selected.
        if (!selected.isEmpty() && qs(row.path) == selected)
            keep = list.topLevelItemCount() - 1;
    }
    // If the selected program is gone from the rows, keep is still -1 and no row is selected.
    if (keep >= 0)
        list.selectRow(keep);
    list.setUpdatesEnabled(true);
}

} // namespace

void CHV4Dlg::fillApplications() {
    fillApplicationRows(*m_appList, m_app.windowCommands()->ApplicationRows());
}

void CHV4Dlg::fillProcesses() {
    fillApplicationRows(*m_procList, m_app.windowCommands()->ProcessRows());
}

void CHV4Dlg::fillPorts() {
    // The selection is kept by row number here and not by path, because one program can hold
    // several ports and its path would not tell the rows apart.
    const int selected = m_portList->selectedRow();
    m_portList->setUpdatesEnabled(false);
    m_portList->clear();
    for (const PortRow& row : m_app.windowCommands()->PortRows())
        m_portList->insertRow(
            -1, {qs(row.name), qs(row.pid), qs(row.protocol), qs(row.local), qs(row.remote), qs(row.path)},
            listIcon(ListImage::Program));
    if (selected >= 0)
        m_portList->selectRow(selected);
    m_portList->setUpdatesEnabled(true);
}

// Both site lists are filled from the same source and differ in the zone asked for. The selection
// is not carried over the refill.
void CHV4Dlg::fillSites() {
    const std::pair<CHVListCtrl*, int> lists[] = {{m_trusted, kZoneTrusted}, {m_blocked, kZoneRestricted}};
    for (const auto& [list, zone] : lists) {
        list->clear();
        for (const SiteRow& row : m_app.windowCommands()->SiteRows(zone))
            list->insertRow(-1, {qs(row.site), qs(row.mask)}, listIcon(ListImage::Site));
    }
}

} // namespace hv
