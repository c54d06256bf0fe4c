#pragma once

// The answers of the performance details window: Ignore, Restrict and Terminate, and the pending-alert
// key under which the window stands while it is open (the executable of the process). The window
// itself only asks the user; what each answer does to the rule base, the permission table and the
// process lives here.
//
// Everything runs on the user-interface thread.

#include "anomaly/PerfAlert.h"
#include "events/AlertViews.h"
#include "events/EventContext.h"

#include <cstdint>
#include <string>

namespace hv {

class CDSManager;

// What "Terminate" came to: the process ended, was suspended instead (message 3202), could be neither
// ended nor suspended (message 3201), or was left alone because it is a system process.
enum class TerminateOutcome { Ended, Suspended, Failed, SystemProcess };

class PerfDetailsAnswers {
public:
    // The context, the policy and the views must outlive the answers.
    PerfDetailsAnswers(EventContext& context, CDSManager& policy, AlertViews& views)
        : m_context(context), m_policy(policy), m_views(views) {}

    // The executable of the alert's process, entered as the window's pending-alert key; empty when the
    // window must close at once: the process has ended (no image path), or a window for the same
    // executable is open already.
    std::string open(const PerfAlertFields& fields);
    // Every answer ends by removing the key.
    void close(const std::string& path);

    // Whether "Terminate" is offered: never for a system process.
    bool canTerminate(const std::string& path);

    // Ignore: the process's recent samples go into the baseline; a verified publisher is trusted when
    // the user ticked "Trust this Publisher".
    void ignore(const PerfAlertFields& fields, const std::string& trustedPublisher);
    // Restrict: the program loses the network (deny-all rules, added when it has no rule set) and every
    // restricted process operation ("All Operations" denied). Both are stored at once.
    void restrict(const std::string& path);
    // Terminate, after the user confirmed it: ends the process, or suspends it when it cannot be ended.
    TerminateOutcome terminate(uint32_t pid, const std::string& path);

private:
    EventContext& m_context;
    CDSManager& m_policy;
    AlertViews& m_views;
};

} // namespace hv
