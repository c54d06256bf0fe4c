#pragma once

// The alert sink of the controller without windows: every details window and every queued alert is
// answered the moment it would be shown, with the button the countdown would press or with a fixed
// Allow or Block.
//
// A queued alert is answered as its alert window's buttons answer: remembered. A details window is
// answered with its "Remember this setting" box left as it opens, unticked: the answer holds for this
// process (or, for a process start, this run) and nothing is stored for good without the user.
// The details window has no countdown; its default is the one the alerts count down to: Allow for a
// verified publisher, Block otherwise.

#include "app/CommandLine.h"
#include "events/DecisionPolicy.h"
#include "events/ProcessAlertSink.h"

namespace hv {

class HeadlessAlertSink : public ProcessAlertSink {
public:
    HeadlessAlertSink(CDSManager& policy, HeadlessAnswer answer) : m_policy(policy), m_answer(answer) {}

    void showProcessDetails(std::unique_ptr<ProcessDetails> details) override;
    std::unique_ptr<ProcessAlertItem> queueProcessAlert(AlertQueue queue,
                                                        std::unique_ptr<ProcessAlertItem> item) override;

private:
    bool allows(uint32_t publisherState) const;

    CDSManager& m_policy;
    HeadlessAnswer m_answer;
};

} // namespace hv
