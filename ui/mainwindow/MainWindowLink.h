#pragma once

// What the alert windows hand on to the main window: the alert model talks to one set of views
// (AlertViews), of which the alert windows are one part and the main window the other. The main
// window (CHV4Dlg) implements this; until it exists the calls do nothing.

#include "logging/Packet.h"

#include <string>

namespace hv {

class MainWindowLink {
public:
    virtual ~MainWindowLink() = default;

    virtual void beep() = 0;
    virtual void refreshApplications() = 0;
    virtual void refreshProcessMonitor() = 0;
    virtual void refreshMailButton() = 0;
    // "More Information ..." of the notice: the Firewall Log page, shown and in front.
    virtual void showFirewallLog() = 0;
};

} // namespace hv
