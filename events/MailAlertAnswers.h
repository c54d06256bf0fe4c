#pragma once

// The answers about unusual outbound e-mail: the e-mail alert's buttons. Mail is already blocked
// while the alert is shown.
//
// Everything runs on the user-interface thread.

#include "events/AlertViews.h"
#include "events/EventContext.h"

namespace hv {

class MailAlertAnswers {
public:
    // The context and the views must outlive the answers.
    MailAlertAnswers(EventContext& context, AlertViews& views) : m_context(context), m_views(views) {}

    // Allow: mail flows again, and the messages of the alert period go into the e-mail baseline.
    void allow();
    // Block: mail stays blocked.
    void block();

private:
    EventContext& m_context;
    AlertViews& m_views;
};

} // namespace hv
