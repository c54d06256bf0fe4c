#pragma once

// The answers about a process that left its performance baseline: the performance alert's buttons and
// the changed-file check the alert runs before it is shown.
//
// Everything runs on the user-interface thread.

#include "anomaly/PerfAlert.h"
#include "events/AlertViews.h"
#include "events/EventContext.h"

#include <cstdint>
#include <string>

namespace hv {

class PerfAlertAnswers {
public:
    // The context and the views must outlive the answers.
    PerfAlertAnswers(EventContext& context, AlertViews& views) : m_context(context), m_views(views) {}

    // Before the alert is shown: when the process's executable is an application of the rule base
    // whose file changed, the user is asked about it, and an accepted file's identity is recorded. The
    // check runs only while the permission table exists.
    void checkChangedFile(uint32_t pid);

    // Allow: the check takes the process's recent samples into its baseline.
    void allow(const PerfAlertFields& fields);
    // Block: the process's program loses its rules, its parent decision and its permission entry, and
    // the quarantine refuses it every operation (unless it holds an entry for it already).
    void block(const PerfAlertFields& fields);

private:
    void blockApplication(const std::string& path);

    EventContext& m_context;
    AlertViews& m_views;
};

} // namespace hv
