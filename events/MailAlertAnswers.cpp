/*
 * Each answer sets the manager's mail block; allow lifts it before the monitor accepts recent
 * mail.
 */
#include "events/MailAlertAnswers.h"

#include "anomaly/MailMonitor.h"
#include "rules/Manager.h"

namespace hv {

void MailAlertAnswers::allow() {
    m_context.manager.SetBlockMail(0);
    m_context.mail.AcceptRecentMail();
}

void MailAlertAnswers::block() {
    m_context.manager.SetBlockMail(1);
}

} // namespace hv
