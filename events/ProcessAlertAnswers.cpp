/*
 * Turns the buttons of the process alerts and the details window into verdicts of the decision
 * policy. An item's operation is read from its details when it has them, and the verdict object
 * comes from there too. Repeat alerts can in addition change the quarantine or the "DontAskAgain"
 * list.
 */
#include "events/ProcessAlertAnswers.h"

#include "events/DSManager.h"
#include "inspection/Quarantine.h"

namespace hv {

namespace {

// The operation an alert item is about: that of its details window when it has one.
const ProcessActivity& activityOf(const QueueItem& item) {
    // An operation the quarantine refused is queued without details, since the driver already has
    // its answer; the item's own activity then serves and the verdict has no response object.
    return item.processDetails ? item.processDetails->activity : item.activity;
}

} // namespace

// An alert's answer is remembered. Without a permission table nothing is stored, but the driver still
// gets the verdict, so that the operation is not left held.
void ProcessAlertAnswers::rememberedVerdict(QueueItem& item, bool allow) {
    const ProcessActivity& activity = activityOf(item);
    Response* response = item.processDetails ? item.processDetails->response.get() : nullptr;
    if (allow)
        m_policy.AllowVerdict(activity, true, false, response);
    else
        m_policy.DenyVerdict(activity, true, false, response);
}

void ProcessAlertAnswers::allowOperation(QueueItem& item) {
    rememberedVerdict(item, true);
    if (item.repeat)
        markQuarantinedCategory(activityOf(item));
    // Released last: activityOf returns a reference into these details, which the steps above
    // still use.
    item.processDetails.reset();
}

void ProcessAlertAnswers::blockOperation(QueueItem& item, bool doNotAskAgain) {
    if (item.repeat && doNotAskAgain)
        m_context.addDontAskAgain(activityOf(item).path());
    rememberedVerdict(item, false);
    item.processDetails.reset();
}

void ProcessAlertAnswers::allowStart(QueueItem& item) {
    rememberedVerdict(item, true);
    releaseQuarantinedExec(activityOf(item));
    item.processDetails.reset();
}

void ProcessAlertAnswers::blockStart(QueueItem& item, bool doNotAskAgain) {
    // The activity of a start carries the parent's path, so the program to remember comes from
    // SubjectPath and not from path(), as it does in blockOperation.
    if (item.repeat && doNotAskAgain)
        m_context.addDontAskAgain(m_policy.SubjectPath(activityOf(item)));
    rememberedVerdict(item, false);
    item.processDetails.reset();
}

void ProcessAlertAnswers::markQuarantinedCategory(const ProcessActivity& activity) {
    // The type is used as an index into the entry's values, so a kind without a slot must stop
    // here.
    if (activity.type() >= kCategoryCount)
        return;
    m_context.quarantine.ChangeAndSave([&](CQuarantine& q) {
        const auto entry = q.Table().findMonitor(activity.path());
        if (entry)
            q.Table().monitorValues(*entry)[activity.type()] = 0xFF;
        return entry.has_value();
    });
}

void ProcessAlertAnswers::releaseQuarantinedExec(const ProcessActivity& activity) {
    const std::string path = m_policy.SubjectPath(activity);
    m_context.quarantine.ChangeAndSave([&](CQuarantine& q) {
        const auto entry = q.Table().findExec(path);
        if (entry)
            q.Table().removeExec(*entry);
        return entry.has_value();
    });
}

void ProcessAlertAnswers::detailsAnswered(ProcessDetails& details, bool allow, bool remember) {
    // The two flags are opposites: remember = false passes false, true, which keeps the answer to
    // this process.
    if (allow)
        m_policy.AllowVerdict(details.activity, remember, !remember, details.response.get());
    else
        m_policy.DenyVerdict(details.activity, remember, !remember, details.response.get());
}

bool ProcessAlertAnswers::verifiedPublisher(const ProcessDetails& details) const {
    return m_context.publisher(m_policy.SubjectPath(details.activity)).state == kPublisherVerified;
}

} // namespace hv
