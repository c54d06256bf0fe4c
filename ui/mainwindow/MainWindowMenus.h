#pragma once

// The menus of the main window: File, View (with its Skins submenu), Help, the tray menu and the menus
// of the four lists. Each is written as a table of its items; choosing an item hands its command id
// to the window. A menu is brought up to date with what it depends on (the selection, the log
// database, the skins, the mode in force, a dialog being open) as it opens.

#include "ui/core/SkinCatalog.h"
#include "ui/mainwindow/MainWindowIds.h"

#include <QString>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QWidget;

namespace hv {

class CFlatMenu;

class MainWindowMenus {
public:
    using Run = std::function<void(int id)>;
    MainWindowMenus(QWidget* parent, Run run);

    CFlatMenu& file() { return *m_file; }
    CFlatMenu& help() { return *m_help; }
    // "Advanced Reports" only with the log database; the skins as `skins` lists them, the submenu
    // removed without any.
    CFlatMenu& view(bool logDatabase, const std::vector<SkinMenuItem>& skins);
    // The items that open a dialog greyed while one is open; the mode in force checked.
    CFlatMenu& tray(bool busy, const std::string& modeElement);
    // The tray menu as it is, for the tray icon to open.
    CFlatMenu& trayAsIs() { return *m_tray; }
    // A list's menu for its selection: what needs a selected application greyed without one,
    // "Customize rules..." bold and the default with one; "Advanced Reports" only with the log
    // database.
    CFlatMenu& list(MainPage page, bool selected, bool logDatabase);

private:
    CFlatMenu* make(const QString& title);

    QWidget* m_parent;
    Run m_run;
    CFlatMenu* m_file = nullptr;
    CFlatMenu* m_view = nullptr;
    CFlatMenu* m_skins = nullptr;
    CFlatMenu* m_help = nullptr;
    CFlatMenu* m_tray = nullptr;
    std::map<MainPage, CFlatMenu*> m_lists;
};

} // namespace hv
