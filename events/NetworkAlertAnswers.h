#pragma once

// The answers about an application's network access: the buttons of the application alert about a
// packet, the two sides of an answered network alert that the application access window gives too,
// and the silent allow of a trusted application or of one met while application training runs. They
// change the rule manager's learned rules and parent decisions, and the quarantine's refusals.
//
// Everything runs on the user-interface thread.

#include "events/AlertViews.h"
#include "events/EventContext.h"
#include "events/QueueItem.h"
#include "logging/Packet.h"

namespace hv {

class NetworkAlertAnswers {
public:
    // The context and the views must outlive the answers.
    NetworkAlertAnswers(EventContext& context, AlertViews& views) : m_context(context), m_views(views) {}

    // The buttons of an application alert about a packet; the answer is remembered. Block on a repeat
    // alert keeps the refusal as it is (a deny rule for this run for kind 3, a refused parent for kinds
    // 11 and 17) and, with "Do not ask again" ticked, adds the application to "DontAskAgain".
    void allow(const QueueItem& item);
    void block(const QueueItem& item, bool doNotAskAgain);

    // The two sides of an answered network alert, for the alert and the application access window.
    void AllowNetworkAnswer(const CHVPacket& packet, bool remember);
    void DenyNetworkAnswer(const CHVPacket& packet, bool remember);
    // The application access window's answer; the Applications page is refreshed after it.
    void accessAnswered(const CHVPacket& packet, bool allow, bool remember);

    // Allows a packet without asking: the parent decision for kinds 11 and 17, a remembered allow rule
    // otherwise. An access window left for the application is no longer waited for.
    void allowSilently(const CHVPacket& packet);

    // Whether the application an access window asks about has a verified publisher: the answer its
    // alert would have counted down to (Allow when verified).
    bool verifiedPublisher(const AccessDetails& details) const;

private:
    void blockRepeat(const CHVPacket& packet);

    EventContext& m_context;
    AlertViews& m_views;
};

} // namespace hv
