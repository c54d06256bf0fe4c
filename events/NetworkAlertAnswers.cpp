/*
 * Turns an answer about a packet into stored decisions. The parent kinds set a decision on the
 * parent's path, while other kinds add a learned rule and push it. AllowNetworkAnswer and
 * DenyNetworkAnswer serve both the alert buttons and the access window, and also keep the
 * quarantine in step: a remembered block records a refusal, and an allow takes the matching one
 * out. Blocking a repeat and allowing silently take their own, shorter paths.
 */
#include "events/NetworkAlertAnswers.h"

#include "events/AlertKeys.h"
#include "inspection/Quarantine.h"
#include "rules/Manager.h"
#include "rules/RuleKeys.h"
#include "trust/Publishers.h"

namespace hv {

namespace {

// The one notification kind whose repeat alert, blocked, leaves a deny rule for this run.
constexpr uint8_t kRepeatRuleKind = 3;

} // namespace

void NetworkAlertAnswers::allow(const QueueItem& item) {
    AllowNetworkAnswer(item.packet, true);
}

void NetworkAlertAnswers::block(const QueueItem& item, bool doNotAskAgain) {
    const CHVPacket& packet = item.packet;
    // An item is marked as a repeat when its subject was already found in the quarantine, so that
    // branch records no second refusal.
    if (!item.repeat) {
        DenyNetworkAnswer(packet, true);
        return;
    }
    if (doNotAskAgain)
        m_context.addDontAskAgain(networkKey(packet));
    blockRepeat(packet);
}

void NetworkAlertAnswers::blockRepeat(const CHVPacket& packet) {
    CHVManager& manager = m_context.manager;
    // A kind that is neither a parent kind nor 3 changes nothing here.
    if (isParentKind(packet)) {
        manager.SetParentDecision(packet.m_parentPath, 0);
    } else if (packet.m_kind == kRepeatRuleKind) {
        manager.AddLearnedRule(packet, false, false, kAppsInfoKey, true);
        manager.PushRules();
    }
}

void NetworkAlertAnswers::AllowNetworkAnswer(const CHVPacket& packet, bool remember) {
    CHVManager& manager = m_context.manager;
    CQuarantine& quarantine = m_context.quarantine;
    if (isParentKind(packet)) {
        manager.SetParentDecision(packet.m_parentPath,
                                  remember ? kParentAllowed : kParentAllowed | kParentThisRunOnly);
        quarantine.ChangeAndSave(
            [&](CQuarantine& q) { return q.Parents().erase(parentKey(packet.m_parentPath)) != 0; });
        return;
    }
    // The rule learned from this packet serves as the pattern for the search: only the identical
    // refusal is removed, and the application's other refusals stay. When no rule comes back, the
    // quarantine is left alone.
    const LearnedRule learned = manager.AddLearnedRule(packet, true, remember, kAppsInfoKey, true);
    if (learned.rule) {
        quarantine.ChangeAndSave([&](CQuarantine& q) {
            CHVApp* app = q.Apps().FindApp(packet.m_appPath);
            const CHVAppResource* refused = app ? app->FindIdenticalRule(*learned.rule) : nullptr;
            return refused && app->RemoveRuleById(refused->m_id);
        });
    }
    manager.PushAll();
    if (m_context.rebuildPerfChecks)
        m_context.rebuildPerfChecks();
}

void NetworkAlertAnswers::DenyNetworkAnswer(const CHVPacket& packet, bool remember) {
    CHVManager& manager = m_context.manager;
    if (isParentKind(packet)) {
        // Neither value carries kParentAllowed, so both refuse: 0 is the remembered refusal, and
        // the flag limits it to this run.
        manager.SetParentDecision(packet.m_parentPath, remember ? 0 : kParentThisRunOnly);
        if (remember)
            m_context.quarantine.RecordNetworkRefusal(packet, manager.Zones());
        return;
    }
    manager.AddLearnedRule(packet, false, remember, kAppsInfoKey, true);
    // Without remember nothing enters the quarantine, so this answer alone does not turn the
    // application's next packet into a repeat alert.
    if (remember)
        m_context.quarantine.RecordNetworkRefusal(packet, manager.Zones());
    manager.PushAll();
}

void NetworkAlertAnswers::accessAnswered(const CHVPacket& packet, bool allow, bool remember) {
    if (allow)
        AllowNetworkAnswer(packet, remember);
    else
        DenyNetworkAnswer(packet, remember);
}

void NetworkAlertAnswers::allowSilently(const CHVPacket& packet) {
    CHVManager& manager = m_context.manager;
    const std::string& key = networkKey(packet);
    // SetParentDecision pushes the parent list itself.
    if (isParentKind(packet)) {
        manager.SetParentDecision(key, kParentAllowed);
        manager.PendingAlerts().erase(key);
        return;
    }
    manager.AddLearnedRule(packet, true, true, kAppsInfoKey, true);
    manager.PushAll();
    manager.PendingAlerts().erase(key);
}

bool NetworkAlertAnswers::verifiedPublisher(const AccessDetails& details) const {
    // The state is derived from the publisher line's text, so the result follows what alerts
    // display for the same path.
    return PublisherStateOf(m_context.publisherTextFor(networkKey(details.packet))) == kPublisherVerified;
}

} // namespace hv
