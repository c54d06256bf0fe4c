#pragma once

// What the alert windows hand on to the main window: the beep and the Firewall Log page, which the
// alert model asks of its views (AlertViews). The main window (CHV4Dlg) implements this; until it
// exists the calls do nothing. The lists follow the core's models, not the alerts.

#include "logging/Packet.h"

#include <string>

namespace hv {

class MainWindowLink {
public:
    virtual ~MainWindowLink() = default;

    virtual void beep() = 0;
    // "More Information ..." of the notice: the Firewall Log page, shown and in front.
    virtual void showFirewallLog() = 0;
};

} // namespace hv
