#pragma once

// The windows of the desktop build, as the application object sees them. The controller runs the
// same way with and without them: without a desktop the alerts are answered by the headless stand-in
// and the loop is the poll() loop; with one, the desktop brings Qt's loop, the alert windows, the main
// window and the tray icon. The desktop lives in ui/, above the application; the program's main picks
// it (ui/main.cpp) or leaves it out (app/main.cpp, the build without windows).

#include "app/CommandLine.h"
#include "events/AlertViews.h"
#include "platform/EventLoop.h"

#include <functional>
#include <memory>
#include <string>

namespace hv {

class AlertCenter;
class CHV4App;

class Desktop {
public:
    virtual ~Desktop() = default;

    // The loop the windows run on; every dispatcher step runs on it too.
    virtual EventLoop& loop() = 0;
    // The windows the alert model draws with, and the model they report the user's clicks to (given
    // once the model exists, before the first alert).
    virtual AlertViews& alertViews() = 0;
    virtual void attachAlerts(AlertCenter& center) = 0;
    // Builds the main window and the tray icon over the running application: the start-up step that
    // makes the main window, after everything the window shows has been loaded.
    virtual void createMainWindow(CHV4App& app) = 0;
    // Shows the main window restored and in front: on the first run, when the settings ask for it,
    // and when a second start of the program signals the first.
    virtual void showMainWindow() = 0;
    // Destroys every window. The shutdown routine calls it before it saves and leaves the driver.
    virtual void destroyWindows() = 0;
    // Tells the user why the program cannot start, in a box with the error icon and an OK button;
    // returns once the user closed it. The text is shown as written, never taken for markup.
    virtual void showFatalMessage(const std::string& text) = 0;
};

// Makes the desktop for this run, or nothing when the run has no windows (--headless, no display).
using DesktopFactory =
    std::function<std::unique_ptr<Desktop>(int& argc, char** argv, const CommandLine& options)>;

} // namespace hv
