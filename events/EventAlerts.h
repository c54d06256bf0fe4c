#pragma once

// What the event handling asks of the alert windows and of the main window. The alert model
// (AlertCenter) implements it over whatever presents the windows: the Qt windows, or the headless
// stand-in that answers each alert as it would be shown. Tests use a recording fake.
//
// Everything is called on the user-interface thread.

#include "events/ProcessAlertSink.h"
#include "events/QueueItem.h"
#include "logging/Packet.h"

#include <string>

namespace hv {

class EventAlerts {
public:
    virtual ~EventAlerts() = default;

    // Queues an item for the application alert window (AlertQueue::Application, layouts 1412 and
    // 1413) or the process-start alert window (AlertQueue::ProcessStart, 1410 and 1411), creating the
    // window when it does not exist. False when the item was dropped as a duplicate of the alert shown
    // or waiting; its details windows are then deleted (a held operation in them is left to the caller
    // only through the ProcessAlertSink route, never through this one).
    virtual bool EnqueueAlert(AlertQueue queue, QueueItem item) = 0;
    // An application the rule base has no answer for wants network access (AppAlertNeeded said so).
    virtual void RaiseNetworkAlert(const CHVPacket& packet) = 0;

    // The general alert window (the blocked-traffic notice and the blocked-mail notice share it).
    virtual bool noticeShown() const = 0;
    // The e-mail alert window, and the e-mail details window.
    virtual bool mailAlertShown() const = 0;
    virtual bool mailDetailsShown() const = 0;
    // Sounds the default beep and shows the notice that a packet was blocked (template 1416).
    virtual void showBlockedTrafficNotice(const CHVPacket& packet) = 0;
    // Sounds the default beep and shows the notice that outbound e-mail is blocked (template 1229,
    // message 1344).
    virtual void showBlockedMailNotice() = 0;
    // Shows the e-mail alert with the checker's text; mail is already blocked when it is called.
    virtual void showMailAlert(const std::string& text) = 0;
};

} // namespace hv
