#pragma once

// The answers about a process: the buttons of the application alert about a process operation and of
// the process-start alert, and the process details window's answer. Each gives the held operation its
// verdict through the decision policy, which stores it in the permission table and the quarantine; the
// alerts' answers are remembered, a details window's answer may hold for this process only.
//
// Everything runs on the user-interface thread.

#include "events/AlertViews.h"
#include "events/EventContext.h"
#include "events/ProcessAlertSink.h"
#include "events/QueueItem.h"

namespace hv {

class CDSManager;

class ProcessAlertAnswers {
public:
    // The context, the policy and the views must outlive the answers.
    ProcessAlertAnswers(EventContext& context, CDSManager& policy, AlertViews& views)
        : m_context(context), m_policy(policy), m_views(views) {}

    // The buttons of an application alert about a process operation. Allow on a repeat alert also lifts
    // the quarantine's refusal of the operation's kind; Block on one, with "Do not ask again" ticked,
    // adds the acting program to "DontAskAgain". The item's verdict object is spent afterwards.
    void allowOperation(QueueItem& item);
    void blockOperation(QueueItem& item, bool doNotAskAgain);
    // The buttons of the process-start alert. Allow also takes the started program off the
    // quarantine's execution list; Block on a repeat alert, with "Do not ask again" ticked, adds it to
    // "DontAskAgain".
    void allowStart(QueueItem& item);
    void blockStart(QueueItem& item, bool doNotAskAgain);

    // The process details window's answer: one not remembered holds for this process and goes into the
    // answer memory.
    void detailsAnswered(ProcessDetails& details, bool allow, bool remember);
    // Whether the file a process details window asks about has a verified publisher: the answer its
    // alert would have counted down to (Allow when verified).
    bool verifiedPublisher(const ProcessDetails& details) const;

private:
    void rememberedVerdict(QueueItem& item, bool allow);
    void markQuarantinedCategory(const ProcessActivity& activity);
    void releaseQuarantinedExec(const ProcessActivity& activity);

    EventContext& m_context;
    CDSManager& m_policy;
    AlertViews& m_views;
};

} // namespace hv
