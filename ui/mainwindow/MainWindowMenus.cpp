/*
 * Builds the menus once from constant tables and keeps them for the window's lifetime, adjusting
 * them just before they open. A choice in any of them reaches the window through the one Run
 * callback that make() connects. Because the menus persist, view(), tray() and list() set each
 * state they manage both ways, on and off; otherwise a greyed, hidden or bold item would stay so
 * at the next opening. Items are looked up by command id, so a table can be reordered without
 * touching most of the code.
 */
#include "ui/mainwindow/MainWindowMenus.h"

#include "ui/widgets/FlatMenu.h"

#include <initializer_list>
#include <span>

namespace hv {
namespace {

// One item of a menu; an item without text is a separator.
struct Item {
    const char* text;
    // Passed to the Run callback when the item is chosen; 0 for a separator, which matches no
    // command.
    int id;
};
constexpr Item kSeparator{nullptr, 0};

constexpr Item kFileItems[] = {
    {"&Settings...", cmd::Settings}, kSeparator, {"Shut&down Halvane", cmd::Shutdown}};
// The closing separator is there for the Skins submenu, which the constructor adds after these
// items; view() hides both together.
constexpr Item kViewItems[] = {{"&Hide Halvane", cmd::Hide},
                               kSeparator,
                               {"HTML &Port Tracking Report", cmd::PortReportHtml},
                               {"HTML &Firewall Log", cmd::LogReportHtml},
                               {"Advanced Reports", cmd::AdvancedReports},
                               kSeparator};
constexpr Item kHelpItems[] = {{"Halvane &Help", cmd::Help},
                               {"Tip of the Day", cmd::TipOfTheDay},
                               kSeparator,
                               {"&About Halvane 6.0...", cmd::About}};
// Exit carries the same id as the File menu's shutdown item, so both run the same command. The
// three traffic items become check marks in tray().
constexpr Item kTrayItems[] = {{"&Main Menu...", cmd::MainMenu},
                               kSeparator,
                               {"Allow Traffic", cmd::AllowTraffic},
                               {"Filter Traffic", cmd::FilterTraffic},
                               {"Block Traffic", cmd::BlockTraffic},
                               kSeparator,
                               {"&Settings", cmd::Settings},
                               {"&About Halvane", cmd::About},
                               {"Halvane Help", cmd::Help},
                               kSeparator,
                               {"&Exit", cmd::Shutdown}};
constexpr Item kLogItems[] = {{"Clear Report", cmd::ClearLog},
                              {"Save Report As ..", cmd::SaveLogReport},
                              kSeparator,
                              {"Advanced Reports", cmd::AdvancedReports}};
constexpr Item kPortItems[] = {{"View Properties", cmd::ViewProperties},
                               {"Refresh", cmd::RefreshPorts},
                               kSeparator,
                               {"Save Report As ..", cmd::SavePortReport}};
constexpr Item kApplicationItems[] = {{"Set All rules to Allow Traffic", cmd::AppAllow},
                                      {"Set All rules to Filter Traffic", cmd::AppFilter},
                                      {"Set All rules to Deny Traffic", cmd::AppDeny},
                                      kSeparator,
                                      {"Customize rules...", cmd::CustomizeApp},
                                      {"Remove application", cmd::RemoveApp},
                                      {"Add new application...", cmd::AddApp},
                                      kSeparator,
                                      {"Advanced Application Settings", cmd::AdvancedApp},
                                      {"Restore default settings", cmd::RestoreApp}};
// The same choices as the applications list, but under the process list's ids and without the
// advanced settings. list() hands this menu out unchanged.
constexpr Item kProcessItems[] = {
    {"Set All rules to Allow", cmd::ProcAllow},    {"Set All rules to Filter", cmd::ProcFilter},
    {"Set All rules to Deny", cmd::ProcDeny},      kSeparator,
    {"Customize rules...", cmd::CustomizeProc},    {"Remove application", cmd::RemoveProc},
    {"Add new application...", cmd::AddProc},      kSeparator,
    {"Restore default settings", cmd::RestoreProc}};

void addItems(CFlatMenu& menu, std::span<const Item> items) {
    for (const Item& item : items) {
        if (item.text)
            menu.addCommand(item.text, item.id);
        else
            menu.addSeparator();
    }
}

// Gives the first item with the id, or null. The constructor and list() use the result without a
// test, so Main Menu must stay in the tray table and the customize item in the applications table.
QAction* findItem(QMenu& menu, int id) {
    for (QAction* action : menu.actions())
        if (action->data().toInt() == id)
            return action;
    return nullptr;
}

void enableItem(QMenu& menu, int id, bool enabled) {
    for (QAction* action : menu.actions())
        if (action->data().toInt() == id)
            action->setEnabled(enabled);
}

// Goes by index because it has to look at the item before the match. In the log menu, Advanced
// Reports is item 3 and item 2 is a separator, so both are hidden; in the View menu it is item 4
// after the HTML log report, so it is hidden alone.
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

// font() returns a copy, so the changed font has to be set back on the action.
void setBold(QAction& action, bool bold) {
    QFont font = action.font();
    font.setBold(bold);
    action.setFont(font);
}

} // namespace

// `run` must hold a callable, since make() connects each menu to it without a test and calling an
// empty std::function throws.
MainWindowMenus::MainWindowMenus(QWidget* parent, Run run) : m_parent(parent), m_run(std::move(run)) {
    m_file = make("File");
    addItems(*m_file, kFileItems);
    m_view = make("View");
    addItems(*m_view, kViewItems);
    m_skins = make("Skins");
    // Added after the table's items so that it lands right behind the closing separator, where
    // view() looks for it.
    m_view->addMenu(m_skins);
    m_help = make("Help");
    addItems(*m_help, kHelpItems);

    m_tray = make(QString());
    addItems(*m_tray, kTrayItems);
    QAction* main = findItem(*m_tray, cmd::MainMenu);
    setBold(*main, true);
    m_tray->setDefaultAction(main);

    // The Main Menu page has no list and so no entry here; asking list() for it makes at() throw
    // std::out_of_range.
    const std::pair<MainPage, std::span<const Item>> lists[] = {
        {MainPage::FirewallLog, kLogItems},
        {MainPage::PortTracking, kPortItems},
        {MainPage::Applications, kApplicationItems},
        {MainPage::ProcessMonitor, kProcessItems},
    };
    for (const auto& [page, items] : lists) {
        m_lists[page] = make(QString());
        addItems(*m_lists[page], items);
    }
}

CFlatMenu* MainWindowMenus::make(const QString& title) {
    auto* menu = new CFlatMenu(title, m_parent);
    // m_parent is the connection's context, so the connection ends with it. The lambda uses this
    // object's m_run, so this object must live as long as its menus can be used.
    QObject::connect(menu, &CFlatMenu::commandChosen, m_parent, [this](int id) { m_run(id); });
    return menu;
}

CFlatMenu& MainWindowMenus::view(bool logDatabase, const std::vector<SkinMenuItem>& skins) {
    showItem(*m_view, cmd::AdvancedReports, logDatabase);
    // Filled afresh at each opening, so that the entries and check marks follow the catalog as it
    // is now.
    m_skins->clear();
    for (const SkinMenuItem& item : skins) {
        QAction* action = m_skins->addCommand(QString::fromStdString(item.text), int(item.id));
        action->setCheckable(true);
        action->setChecked(item.checked);
    }
    // Without skins the submenu and the separator before it are removed.
    QAction* submenu = m_skins->menuAction();
    submenu->setVisible(!skins.empty());
    const QList<QAction*> actions = m_view->actions();
    // Normally the submenu is item 6 and its separator item 5. indexOf gives -1 for a missing
    // action, and the test for more than 0 covers that as well as a submenu with nothing before
    // it.
    const int at = int(actions.indexOf(submenu));
    if (at > 0 && actions[at - 1]->isSeparator())
        actions[at - 1]->setVisible(!skins.empty());
    return *m_view;
}

// While `busy`, the three items named below are greyed, but the traffic modes can still be chosen.
// `modeElement` is the id of a mode button on the HTML page: "filt" checks Filter Traffic and
// unchecks the other two, and any other text leaves all three unchecked.
CFlatMenu& MainWindowMenus::tray(bool busy, const std::string& modeElement) {
    for (int id : {cmd::Settings, cmd::About, cmd::Shutdown})
        enableItem(*m_tray, id, !busy);
    const std::pair<int, const char*> modes[] = {
        {cmd::AllowTraffic, "pass"}, {cmd::FilterTraffic, "filt"}, {cmd::BlockTraffic, "deny"}};
    for (const auto& [id, element] : modes) {
        if (QAction* action = findItem(*m_tray, id)) {
            action->setCheckable(true);
            action->setChecked(modeElement == element);
        }
    }
    return *m_tray;
}

CFlatMenu& MainWindowMenus::list(MainPage page, bool selected, bool logDatabase) {
    CFlatMenu& menu = *m_lists.at(page);
    if (page == MainPage::Applications) {
        // Adding an application, the advanced settings and restoring the defaults don't depend on
        // a selection, so they are left out here.
        for (int id : {cmd::AppAllow, cmd::AppFilter, cmd::AppDeny, cmd::CustomizeApp, cmd::RemoveApp})
            enableItem(menu, id, selected);
        QAction* customize = findItem(menu, cmd::CustomizeApp);
        setBold(*customize, selected);
        // Passing null takes back the default set at an earlier opening with a selection.
        menu.setDefaultAction(selected ? customize : nullptr);
    } else if (page == MainPage::FirewallLog) {
        showItem(menu, cmd::AdvancedReports, logDatabase);
    }
    return menu;
}

} // namespace hv
