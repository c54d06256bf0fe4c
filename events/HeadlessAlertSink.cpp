/*
 * Answers process alerts inside the call that would show them. Both entry points choose allow or
 * block from the fixed answer or, by default, from the publisher's state, then give the policy
 * that verdict with the activity and its response.
 */
#include "events/HeadlessAlertSink.h"

namespace hv {

bool HeadlessAlertSink::allows(uint32_t publisherState) const {
    switch (m_answer) {
    case HeadlessAnswer::Allow:
        return true;
    case HeadlessAnswer::Block:
        return false;
    case HeadlessAnswer::Default:
        break;
    }
    return publisherState == kPublisherVerified;
}

void HeadlessAlertSink::showProcessDetails(std::unique_ptr<ProcessDetails> details) {
    if (!details)
        return;
    const ProcessActivity& activity = details->activity;
    // The publisher is looked up here from the activity's subject path, while a queued alert
    // brings its state in the item.
    const uint32_t state = m_policy.Publisher(m_policy.SubjectPath(activity)).state;
    if (allows(state))
        m_policy.AllowVerdict(activity, false, true, details->response.get());
    else
        m_policy.DenyVerdict(activity, false, true, details->response.get());
}

std::unique_ptr<ProcessAlertItem>
HeadlessAlertSink::queueProcessAlert(AlertQueue, std::unique_ptr<ProcessAlertItem> item) {
    if (!item || !item->details)
        return nullptr;
    ProcessDetails& details = *item->details;
    if (allows(item->publisherState))
        m_policy.AllowVerdict(details.activity, true, false, details.response.get());
    else
        m_policy.DenyVerdict(details.activity, true, false, details.response.get());
    return nullptr;
}

} // namespace hv
