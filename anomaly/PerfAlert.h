#pragma once

// The performance alert raised for a departure one pass of the sampling thread found: whether it is
// shown at all, and the fields the alert window shows. Runs on the user-interface thread, which owns
// the rule base, the permission table and the alert window.

#include "anomaly/PerfSampler.h"
#include "inspection/Permissions.h"
#include "rules/Apps.h"

#include <cstdint>
#include <functional>
#include <string>

namespace hv {

struct PerfAlertFields {
    std::string message;   // the check's description of the departure
    std::string title;     // "<file name> (PID <pid>)"
    std::string publisher; // the publisher, marked when its signature is missing or does not hold
    const CPerfCheck* check = nullptr;
    uint32_t pid = 0;
};

struct PerfAlertHooks {
    // Whether the performance alert window exists; while it does, departures are dropped.
    std::function<bool()> alertOpen;
    // The critical system processes (CDSManager::IsSystemProcess).
    std::function<bool(const std::string& path)> isSystemProcess;
    // The program's own executable, or a verified signature of a trusted publisher
    // (IsTrustedApplication).
    std::function<bool(const std::string& path)> isOwnOrTrusted;
    // The signature verdict and publisher name (PublisherVerifier::IsVerifiedPublisher).
    std::function<uint32_t(const std::string& path, std::string& publisher)> verifyPublisher;
    // The short sound that goes with the alert.
    std::function<void()> beep;
    // Shows the alert window with these fields.
    std::function<void(const PerfAlertFields&)> show;
};

class CPerfAlertRaiser {
public:
    // Either source may be absent: without a rule base no application is denied, without a
    // permission table there is no permission block.
    CPerfAlertRaiser(const CHVApps* apps, const CPermissionTable* table, PerfAlertHooks hooks);

    // Shows the alert for the departure unless one is open or the show rules say no; whether it was
    // shown.
    bool Raise(const PerfDeparture& departure);

    // The show rules: an application the rule base denies everything is not shown unless the
    // permission block exists and its ProcessMonitor entry is absent or does not deny category 18;
    // a critical system process, the program itself and trusted publishers are never shown.
    bool Wanted(const std::string& path) const;

private:
    bool DeniedByRuleBase(const std::string& path) const;
    PerfAlertFields Fields(const PerfDeparture& departure) const;

    const CHVApps* m_apps;
    const CPermissionTable* m_table;
    PerfAlertHooks m_hooks;
};

} // namespace hv
