/*
 * Decides whether a departure is announced and gathers what the alert window shows. Raise stops at
 * an open alert or at a path Wanted turns down; otherwise it beeps, builds the fields and shows
 * them. Wanted asks the rule base before the two process hooks, so a denied program never reaches
 * them. An empty yes-or-no hook counts as no, and Raise returns true even when no show hook is
 * set.
 */
#include "anomaly/PerfAlert.h"

#include "driver/ProcessPath.h"
#include "trust/Publishers.h"

#include <utility>

namespace hv {

CPerfAlertRaiser::CPerfAlertRaiser(const CHVApps* apps, const CPermissionTable* table, PerfAlertHooks hooks)
    : m_apps(apps), m_table(table), m_hooks(std::move(hooks)) {}

bool CPerfAlertRaiser::Raise(const PerfDeparture& departure) {
    if (m_hooks.alertOpen && m_hooks.alertOpen())
        return false;
    if (!Wanted(departure.path))
        return false;
    if (m_hooks.beep)
        m_hooks.beep();
    if (m_hooks.show)
        m_hooks.show(Fields(departure));
    return true;
}

bool CPerfAlertRaiser::DeniedByRuleBase(const std::string& path) const {
    const CHVApp* app = m_apps ? m_apps->FindApp(path) : nullptr;
    if (!app || app->m_mode != ModeDeny)
        return false;
    const PermissionBlock* block = m_table ? m_table->Block() : nullptr;
    // With no block to look into, ModeDeny alone silences the alert.
    if (!block)
        return true;
    const std::optional<size_t> entry = block->findMonitor(path);
    return entry && block->monitorValues(*entry)[kCategoryAllOperations] == kPermDenied;
}

bool CPerfAlertRaiser::Wanted(const std::string& path) const {
    if (DeniedByRuleBase(path))
        return false;
    if (m_hooks.isSystemProcess && m_hooks.isSystemProcess(path))
        return false;
    return !(m_hooks.isOwnOrTrusted && m_hooks.isOwnOrTrusted(path));
}

PerfAlertFields CPerfAlertRaiser::Fields(const PerfDeparture& departure) const {
    PerfAlertFields fields;
    fields.message = departure.text;
    // A process whose image the host did not know is still named, by its counter instance.
    const std::string name = departure.path.empty() ? departure.instanceName : displayName(departure.path);
    fields.title = name + " (PID " + std::to_string(departure.pid) + ")";
    std::string publisher;
    // The hook fills publisher through the reference, so it has to run before publisherText;
    // without a hook the name stays empty.
    const uint32_t verdict =
        m_hooks.verifyPublisher ? m_hooks.verifyPublisher(departure.path, publisher) : kPublisherNoSignature;
    fields.publisher = publisherText(publisher, verdict);
    // The fields do not own the check, which has to outlive their use.
    fields.check = departure.check;
    fields.pid = departure.pid;
    return fields;
}

} // namespace hv
