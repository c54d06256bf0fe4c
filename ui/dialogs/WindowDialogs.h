#pragma once

// ui/dialogs: the dialogs the main window opens, behind this one interface.
//
// Everything the main window asks of the person in front of it, and what it hands to the desktop:
// questions and messages, file choices, the dialogs that edit settings, and documents opened in the
// desktop's viewer. One interface, so that the window's tests answer in place of the person, and so
// that the dialogs of the settings, the zones, the sites and the rules plug in at one place.

#include "inspection/PermissionBlock.h"
#include "rules/Zones.h"

#include <QString>
#include <memory>
#include <string>

class QWidget;

namespace hv {

class ManagerSettings;
class CHVApp;
class Registry;

class WindowDialogs {
public:
    virtual ~WindowDialogs() = default;

    enum class Icon { Information, Exclamation, Question };
    // A Yes/No question; true for Yes.
    virtual bool ask(const QString& text) = 0;
    virtual void message(const QString& text, Icon icon) = 0;
    // An executable to add; empty when cancelled.
    virtual QString openApplication() = 0;
    // Where to save a report, starting from `proposed`; empty when cancelled.
    virtual QString saveReport(const QString& proposed) = 0;
    // A site for the trusted or blocked list: `site` and `mask` come in filled for an edit and go
    // out as entered; false when cancelled.
    virtual bool editSite(const QString& title, QString& site, QString& mask) = 0;
    // Opens a file, a folder or a web page in the desktop's viewer.
    virtual void openDocument(const QString& pathOrUrl) = 0;

    // The dialogs of the settings and the rules. Each returns true when the user confirmed changes.
    virtual bool settings() = 0;
    virtual bool customizeZone(int zone, ZoneSettings& zones) = 0;
    virtual bool editZoneSites(SiteList& intranet, SiteList& internet) = 0;
    virtual bool editRules(CHVApp& copy) = 0;
    virtual void advancedSettings() = 0;
    // The permission editor on a copy of one entry's values, with the application text and image path
    // it shows; true when the user confirmed the copy with OK.
    virtual bool editPermissions(PermissionValues& copy, const std::string& appText,
                                 const std::string& imagePath) = 0;
    virtual void about() = 0;
    virtual void tipOfTheDay() = 0;
};

// The desktop's own windows: Qt's message boxes and file dialogs, the desktop's viewer through
// QDesktopServices (never a shell), and a note where a dialog is not part of this build.
// The tip's "Show this screen at startup" box is stored into `settings` through `reg`.
std::unique_ptr<WindowDialogs> makeDesktopDialogs(QWidget* owner, ManagerSettings& settings, Registry& reg);

} // namespace hv
