#pragma once

// The commands of the list menus and the reports, as the main window runs them: each asks its
// question through the window's dialogs when it has one, then hands the change to the core
// (WindowCommands). The lists follow the core's models by themselves.

#include "ui/mainwindow/MainWindowIds.h"

#include <QString>
#include <functional>
#include <map>
#include <string>

class QObject;

namespace hv {

class CHV4App;
class MainWindowLists;
class WindowDialogs;

class MainWindowCommands {
public:
    struct Context {
        CHV4App& app;
        MainWindowLists& lists;
        // The dialogs in force (a test may replace them).
        std::function<WindowDialogs&()> dialogs;
        // Runs a dialog, unless one is open already; false then.
        std::function<bool(const std::function<void()>&)> modal;
        // What a started report viewer belongs to.
        QObject* owner;
    };
    explicit MainWindowCommands(Context context);

    // Runs the command; false when it is none of these.
    bool run(int id);
    // The help page of a page of the window, in the desktop's browser.
    void help(MainPage page);
    bool databaseConnected() const;

private:
    void setApplicationMode(int id);
    void customizeApplication();
    void removeApplication();
    void addApplication();
    void setProcessMode(int id);
    void customizeProcess();
    void removeProcess();
    void addProcess();
    std::string chooseApplication();
    void quickReport(int id);
    void saveReport(int id);
    void advancedReports();
    void viewProperties();
    std::string selectedApplication() const;
    std::string selectedProcess() const;

    Context m_context;
    std::map<int, std::function<void()>> m_commands;
};

} // namespace hv
