// The answers of the alert windows and the alerts raised from outside the queues: the network alert,
// the performance alert, the e-mail alert and the notice.

#include "anomaly/MailMonitor.h"
#include "driver/ProcessPath.h"
#include "events/AlertCenter.h"
#include "events/DSManager.h"
#include "inspection/Permissions.h"
#include "inspection/Quarantine.h"
#include "platform/AsciiCase.h"
#include "platform/StringTable.h"
#include "rules/FileIdentity.h"
#include "rules/Manager.h"
#include "rules/RuleKeys.h"
#include "settings/GeneralSettings.h"
#include "trust/Publishers.h"

#include <algorithm>
#include <mutex>

namespace hv {

namespace {

constexpr uint32_t kStringThreadUsage = 1416;
constexpr uint32_t kStringBlockedPacket = 1247;
constexpr uint32_t kStringIncoming = 1248;
constexpr uint32_t kStringOutgoing = 1249;
constexpr uint32_t kStringMailBlocked = 1344;
constexpr uint32_t kImagePerformance = 3161;
constexpr uint32_t kImageMail = 3159;
// The one notification kind whose repeat alert, blocked, leaves a deny rule for this run.
constexpr uint8_t kRepeatRuleKind = 3;
// The "All Operations" category, left 0 when a blocked performance alert quarantines a program.
constexpr size_t kAllOperationsCategory = 18;

// The name and the PID come from the same side of the packet: the parent for parent kinds, the
// application otherwise. With PID 1234 the name gets " (PID 1234)" appended, and PID 0 leaves it
// bare. Queued alerts are compared by this text, so two processes of one program count as two
// different alerts.
std::string networkDisplayName(const CHVPacket& packet) {
    const bool parent = AlertCenter::IsParentKind(packet);
    const uint32_t pid = parent ? packet.m_parentPid : packet.m_pid;
    std::string name = displayName(AlertCenter::NetworkKey(packet));
    if (pid != 0)
        name += " (PID " + std::to_string(pid) + ")";
    return name;
}

} // namespace

// ---- The network alert ----

bool AlertCenter::isTrusted(const std::string& path) const {
    // Without the publisher service, the settings or a path the answer is false, so the caller
    // goes on to its other checks instead of allowing the packet silently.
    if (!m_services.publishers || !m_services.settings || path.empty())
        return false;
    return IsTrustedApplication(*m_services.publishers, path, m_services.settings->m_publishers,
                                m_services.ownExecutable);
}

// The state starts as "no signature", so without the publisher service the file is described as
// unsigned. Name and state are packed into one text, from which PublisherStateOf reads the state
// back later.
std::string AlertCenter::publisherTextFor(const std::string& path) const {
    std::string name;
    uint32_t state = kPublisherNoSignature;
    if (m_services.publishers)
        state = m_services.publishers->IsVerifiedPublisher(path, name);
    return publisherText(name, state);
}

// The state is read back from the same text that a queued alert shows, so this check and the
// alert's publisher line are worked out in the same way.
bool AlertCenter::VerifiedPublisher(const AccessDetails& details) const {
    return PublisherStateOf(publisherTextFor(NetworkKey(details.packet))) == kPublisherVerified;
}

// A process is judged by the policy's subject path, not by the path in the activity. Without a
// policy nothing counts as verified.
bool AlertCenter::VerifiedPublisher(const ProcessDetails& details) const {
    CDSManager* policy = m_services.policy;
    return policy && policy->Publisher(policy->SubjectPath(details.activity)).state == kPublisherVerified;
}

// Allows a packet without asking: the parent decision for kinds 11 and 17, a remembered allow rule
// otherwise.
void AlertCenter::allowSilently(const CHVPacket& packet) {
    CHVManager* manager = m_services.manager;
    if (!manager)
        return;
    const std::string& key = NetworkKey(packet);
    // SetParentDecision pushes the parent list itself.
    if (IsParentKind(packet)) {
        // Parent kinds return here because they store a decision about the parent program and need
        // no learned rule for the packet.
        manager->SetParentDecision(key, kParentAllowed);
        forget(key);
        return;
    }
    // The first true is the verdict, the second makes the rule a remembered one. The rule reaches
    // the driver through PushAll, and the key is then cleared so that a later packet of the
    // program can be asked about again.
    manager->AddLearnedRule(packet, true, true, kAppsInfoKey, true);
    manager->PushAll();
    forget(key);
    m_views.refreshApplications();
}

// The tests run from the strongest to the weakest reason for not queueing: trusted program, full
// window wanted, training, question already open. What is left becomes an entry in the application
// queue.
void AlertCenter::RaiseNetworkAlert(const CHVPacket& packet) {
    const std::string& key = NetworkKey(packet);
    // Trust covers outbound packets and parent questions. An inbound packet of a trusted program
    // still goes through the checks below and may lead to a question.
    if (isTrusted(key) && (IsParentKind(packet) || !packet.m_inbound)) {
        allowSilently(packet);
        return;
    }
    // Mode 0 skips the small alert and opens the full access window. It is tested before training,
    // so in this mode the training state is not consulted.
    if (m_services.settings && m_services.settings->m_quarantineMode == 0) {
        openAccessWindow(std::make_unique<AccessDetails>(packet));
        return;
    }
    // During training the packet is allowed and remembered without a question, just as for a
    // trusted program.
    if (m_services.quarantine && m_services.quarantine->InQuarantineTraining()) {
        allowSilently(packet);
        return;
    }
    // An access window for the application is open already: it answers this packet's question too.
    if (pending(key))
        return;
    // The item carries the packet twice: the plain copy serves Allow and Block, while the
    // AccessDetails are what "Details" hands over to the full window.
    QueueItem item;
    item.packet = packet;
    item.accessDetails = std::make_unique<AccessDetails>(packet);
    item.network = 1;
    item.repeat = 0;
    item.displayName = networkDisplayName(packet);
    item.publisherText = publisherTextFor(key);
    item.templateId = kLayoutApplicationAlert;
    EnqueueAlert(AlertQueue::Application, std::move(item));
}

// Allowing has two halves: the rule base learns the permission, and the quarantine loses the
// matching refusal. Without the second half the refusal would stay recorded beside the new
// permission.
void AlertCenter::AllowNetworkAnswer(const CHVPacket& packet, bool rememberIt) {
    CHVManager* manager = m_services.manager;
    if (!manager)
        return;
    CQuarantine* quarantine = m_services.quarantine;
    if (IsParentKind(packet)) {
        // Two bits form the parent decision. A remembered Allow is kParentAllowed alone, and an
        // Allow for this run adds kParentThisRunOnly. DenyNetworkAnswer uses the same bits without
        // kParentAllowed, so a remembered refusal is 0.
        manager->SetParentDecision(packet.m_parentPath,
                                   rememberIt ? kParentAllowed : kParentAllowed | kParentThisRunOnly);
        // The lambda reports whether a parent entry was really erased, which tells ChangeAndSave
        // whether the quarantine changed.
        if (quarantine)
            quarantine->ChangeAndSave(
                [&](CQuarantine& q) { return q.Parents().erase(parentKey(packet.m_parentPath)) != 0; });
        return;
    }
    // The learned rule is kept because it is the pattern for finding the earlier refusal in the
    // quarantine. When no rule comes back, there is nothing to match and that step is skipped.
    const LearnedRule learned = manager->AddLearnedRule(packet, true, rememberIt, kAppsInfoKey, true);
    if (quarantine && learned.rule) {
        // The refusal is found by comparing rule contents and then removed by the id it has in the
        // quarantine, not by the id of the learned rule. An unknown application or a missing match
        // gives false, meaning no change.
        quarantine->ChangeAndSave([&](CQuarantine& q) {
            CHVApp* app = q.Apps().FindApp(packet.m_appPath);
            const CHVAppResource* refused = app ? app->FindIdenticalRule(*learned.rule) : nullptr;
            return refused && app->RemoveRuleById(refused->m_id);
        });
    }
    // The driver gets the new rules first, then the performance checks are rebuilt if a callback
    // for that was supplied.
    manager->PushAll();
    if (m_services.rebuildPerfChecks)
        m_services.rebuildPerfChecks();
}

// The mirror of AllowNetworkAnswer. A refusal is copied into the quarantine only if it is to be
// remembered; one for this run stays in the rule base alone.
void AlertCenter::DenyNetworkAnswer(const CHVPacket& packet, bool rememberIt) {
    CHVManager* manager = m_services.manager;
    if (!manager)
        return;
    if (IsParentKind(packet)) {
        // Neither value has the allow bit: 0 refuses and is kept, kParentThisRunOnly refuses until
        // the run ends.
        manager->SetParentDecision(packet.m_parentPath, rememberIt ? 0 : kParentThisRunOnly);
        if (rememberIt && m_services.quarantine)
            m_services.quarantine->RecordNetworkRefusal(packet, manager->Zones());
        return;
    }
    manager->AddLearnedRule(packet, false, rememberIt, kAppsInfoKey, true);
    if (rememberIt && m_services.quarantine)
        m_services.quarantine->RecordNetworkRefusal(packet, manager->Zones());
    manager->PushAll();
}

// ---- Answers of the queued alerts ----

void AlertCenter::trustPublisherOnAllow(const Window& w) {
    // The box alone is not enough: the publisher shown in the alert must also be verified, since
    // an unverified name proves nothing about who made the file.
    if (!w.trust || !m_services.settings || PublisherStateOf(w.content.publisherText) != kPublisherVerified)
        return;
    // AddTrustedPublisher tells whether the settings need storing, so a false result costs no
    // write.
    if (AddTrustedPublisher(*m_services.settings, w.content.publisherText))
        saveSettings();
}

void AlertCenter::dontAskAgain(const Window& w, const std::string& path) {
    if (!w.doNotAskAgain || !m_services.settings || path.empty())
        return;
    // Paths are compared without regard to case, so "C:\Tools\a.exe" is not added beside
    // "c:\tools\A.EXE". The settings are saved only after a real addition.
    auto& list = m_services.settings->m_dontAskAgain;
    const bool known = std::any_of(list.begin(), list.end(),
                                   [&](const std::string& entry) { return equalsIgnoreCase(entry, path); });
    if (!known) {
        list.push_back(path);
        saveSettings();
    }
}

void AlertCenter::saveSettings() {
    // Without a settings store the change still holds in memory but is not written.
    if (m_services.settings && m_services.reg)
        m_services.settings->save(*m_services.reg);
}

void AlertCenter::blockRepeatNetwork(const CHVPacket& packet) {
    CHVManager* manager = m_services.manager;
    if (!manager)
        return;
    // A repeated parent question ends as a lasting refusal of the parent. For the other kinds only
    // kRepeatRuleKind leaves a rule; a packet of any further kind is blocked without a trace here.
    if (IsParentKind(packet)) {
        manager->SetParentDecision(packet.m_parentPath, 0);
    } else if (packet.m_kind == kRepeatRuleKind) {
        // Both flags are false: the rule denies, and it is not remembered beyond this run. Nothing
        // but rules changed, so PushRules is enough.
        manager->AddLearnedRule(packet, false, false, kAppsInfoKey, true);
        manager->PushRules();
    }
}

// Allow works alike for first and repeat alerts. Block differs: a first alert stores a refusal,
// whereas a repeat concerns something refused before, so it only honours "do not ask again" and
// adds what blockRepeatNetwork leaves.
void AlertCenter::answerNetwork(Window& w, AlertAnswer answer) {
    const CHVPacket& packet = w.item.packet;
    switch (answer) {
    case AlertAnswer::Allow:
        trustPublisherOnAllow(w);
        AllowNetworkAnswer(packet, true);
        m_views.refreshApplications();
        break;
    case AlertAnswer::Block:
        if (w.item.repeat) {
            dontAskAgain(w, NetworkKey(packet));
            blockRepeatNetwork(packet);
        } else {
            DenyNetworkAnswer(packet, true);
            m_views.refreshApplications();
        }
        break;
    case AlertAnswer::Details:
        if (!w.item.repeat)
            openDetailsOf(w.item);
        break;
    }
}

void AlertCenter::markQuarantinedCategory(const ProcessActivity& activity) {
    CQuarantine* quarantine = m_services.quarantine;
    // The type is used as an index into the row of permission values below, so one at or beyond
    // kCategoryCount must be turned away first.
    if (!quarantine || activity.type() >= kCategoryCount)
        return;
    quarantine->ChangeAndSave([&](CQuarantine& q) {
        // Only a program that already has a row is changed, and only in the one category asked
        // about; the others keep their values. A missing row yields false and is not created.
        const auto entry = q.Table().findMonitor(activity.path());
        if (entry)
            q.Table().monitorValues(*entry)[activity.type()] = 0xFF;
        return entry.has_value();
    });
}

// An alert's answer is remembered. Without the policy (no permission table) the driver still gets
// the verdict, so that the operation is not left held.
void AlertCenter::rememberedVerdict(const ProcessActivity& activity, Response* response, bool allow) {
    // Of the two flags the first asks for the verdict to be remembered, the second would keep it
    // for the process. The response may be null, for example for an alert that carries no details.
    if (CDSManager* policy = m_services.policy) {
        if (allow)
            policy->AllowVerdict(activity, true, false, response);
        else
            policy->DenyVerdict(activity, true, false, response);
    } else if (response) {
        if (allow)
            response->allow();
        else
            response->deny();
    }
}

void AlertCenter::answerProcess(Window& w, AlertAnswer answer) {
    ProcessDetails* details = w.item.processDetails.get();
    // The held operation's own activity is preferred; the item's copy serves alerts without
    // details. In the second case there is no response to answer, but the verdict is still
    // remembered.
    const ProcessActivity& activity = details ? details->activity : w.item.activity;
    Response* response = details ? details->response.get() : nullptr;
    switch (answer) {
    case AlertAnswer::Allow:
        trustPublisherOnAllow(w);
        rememberedVerdict(activity, response, true);
        // A repeat alert means the category was quarantined before, so allowing it must also
        // update the quarantine row.
        if (w.item.repeat)
            markQuarantinedCategory(activity);
        m_views.refreshProcessMonitor();
        break;
    case AlertAnswer::Block:
        if (w.item.repeat)
            dontAskAgain(w, activity.path());
        rememberedVerdict(activity, response, false);
        if (!w.item.repeat)
            m_views.refreshProcessMonitor();
        break;
    case AlertAnswer::Details:
        if (!w.item.repeat)
            openDetailsOf(w.item);
        // Returning early skips the reset below. For a repeat alert the details therefore stay in
        // the item, and dropping the item refuses the held operation.
        return;
    }
    // Answered: nothing is left to refuse when the item is dropped.
    w.item.processDetails.reset();
}

void AlertCenter::releaseQuarantinedExec(const ProcessActivity& activity) {
    CQuarantine* quarantine = m_services.quarantine;
    if (!quarantine || !m_services.policy)
        return;
    // The quarantine lists program starts under the subject path, so the policy is needed to look
    // the entry up.
    const std::string path = m_services.policy->SubjectPath(activity);
    quarantine->ChangeAndSave([&](CQuarantine& q) {
        const auto entry = q.Table().findExec(path);
        if (entry)
            q.Table().removeExec(*entry);
        return entry.has_value();
    });
}

// Follows the same pattern as answerProcess, but a start has one entry in the quarantine instead
// of a row of categories, so Allow removes that entry as a whole, for first and repeat alerts
// alike.
void AlertCenter::answerProcessStart(Window& w, AlertAnswer answer) {
    ProcessDetails* details = w.item.processDetails.get();
    const ProcessActivity& activity = details ? details->activity : w.item.activity;
    Response* response = details ? details->response.get() : nullptr;
    CDSManager* policy = m_services.policy;
    switch (answer) {
    case AlertAnswer::Allow:
        trustPublisherOnAllow(w);
        rememberedVerdict(activity, response, true);
        releaseQuarantinedExec(activity);
        break;
    case AlertAnswer::Block:
        // "Do not ask again" is stored under the subject path here, whereas answerProcess uses the
        // activity's own path.
        if (w.item.repeat && policy)
            dontAskAgain(w, policy->SubjectPath(activity));
        rememberedVerdict(activity, response, false);
        break;
    case AlertAnswer::Details:
        if (!w.item.repeat)
            openDetailsOf(w.item);
        return;
    }
    // activity and response may point into these details, so they can be released only after their
    // last use above.
    w.item.processDetails.reset();
}

// ---- The performance alert ----

void AlertCenter::checkChangedFile(uint32_t pid) {
    if (!m_services.permissions || !m_services.permissions->Block() || !m_services.paths || !m_services.reg ||
        !m_services.manager)
        return;
    const std::string path = m_services.paths->imagePath(pid);
    if (path.empty())
        return;
    // Only an application of the rule base has a recorded identity to compare with.
    CHVApp* app = m_services.manager->Apps().FindApp(path);
    if (!app)
        return;
    // A result of 0 means the file still matches its record. If the user declines the changed
    // file, the old identity stays recorded and the next check finds the difference again.
    const uint32_t change = checkForChange(*m_services.reg, *app, kAppsInfoKey);
    if (change == 0 || !m_views.askChangedApplication(*app, change))
        return;
    recordFileIdentity(*m_services.reg, *app, kAppsInfoKey);
    m_services.manager->PushAll();
}

void AlertCenter::ShowPerfAlert(const PerfAlertFields& fields) {
    // There is one performance window, and its answer relies on the fields stored with it, so a
    // departure reported while it is open is dropped.
    if (Shown(AlertKind::Performance))
        return;
    // The check for a changed file comes before the choice of window, so it also runs when the
    // details open directly.
    checkChangedFile(fields.pid);
    if (m_services.settings && m_services.settings->m_approveSystem) {
        m_views.showPerfDetails(fields);
        return;
    }
    AlertWindowContent content;
    content.kind = AlertKind::Performance;
    content.templateId = kLayoutPerformanceAlert;
    content.name = fields.title;
    content.publisherText = fields.publisher;
    content.headerImage = kImagePerformance;
    // The template's own text speaks of processor time; a thread departure gets its own.
    if (fields.message.find("thread") != std::string::npos)
        content.message = loadString(kStringThreadUsage);
    // The fields are stored before the window is shown, because Allow, Block and Details all read
    // them from there.
    window(AlertKind::Performance).perf = fields;
    showWindow(AlertKind::Performance, std::move(content));
}

// Takes the program out of every list that grants it something: rules, parent decisions and
// monitor permissions. It is then put into the quarantine. An empty path, as for a process that
// can no longer be resolved, changes nothing.
void AlertCenter::blockPerformanceApp(const std::string& path) {
    if (path.empty())
        return;
    if (CHVManager* manager = m_services.manager) {
        manager->Apps().RemoveApp(path);
        manager->Parents().erase(parentKey(path));
        // The removal is stored at once, like every answer the user gives.
        manager->SaveAll();
        manager->PushRules();
        manager->PushParents();
    }
    if (CPermissionTable* table = m_services.permissions; table && table->Block()) {
        if (table->RemovePermissionEntry(path))
            table->SavePermissions(false);
    }
    if (CQuarantine* quarantine = m_services.quarantine) {
        quarantine->ChangeAndSave([&](CQuarantine& q) {
            // An existing quarantine row is left untouched, because it may hold values from
            // earlier answers. A new one gets 0xFF in every category but index 18, which gets 0.
            if (q.Table().findMonitor(path))
                return false;
            PermissionValues values;
            values.fill(0xFF);
            values[kAllOperationsCategory] = 0;
            return q.Table().appendMonitor(path, values).has_value();
        });
    }
}

void AlertCenter::answerPerformance(Window& w, AlertAnswer answer) {
    switch (answer) {
    case AlertAnswer::Allow:
        trustPublisherOnAllow(w);
        if (m_services.foldPerfSamples)
            m_services.foldPerfSamples(w.perf.check, w.perf.pid);
        break;
    case AlertAnswer::Block:
        // The path is looked up from the PID at the time of the answer, and without the path
        // service it is empty, so blockPerformanceApp does nothing.
        blockPerformanceApp(m_services.paths ? m_services.paths->imagePath(w.perf.pid) : std::string());
        m_views.refreshApplications();
        m_views.refreshProcessMonitor();
        break;
    case AlertAnswer::Details:
        m_views.showPerfDetails(w.perf);
        break;
    }
}

// ---- The e-mail alert ----

void AlertCenter::openMailDetails(const std::string& text) {
    m_mailDetailsOpen = true;
    m_views.showMailDetails(text);
}

void AlertCenter::ShowMailAlert(const std::string& text) {
    if (Shown(AlertKind::Mail))
        return;
    // The beep comes before the choice of window, so it is heard whether the alert or the details
    // open.
    m_views.beep();
    if (m_services.settings && m_services.settings->m_approveMail) {
        openMailDetails(text);
        return;
    }
    AlertWindowContent content;
    content.kind = AlertKind::Mail;
    content.templateId = kLayoutMailAlert;
    content.headerImage = kImageMail;
    content.message = text;
    content.detailsShown = true;
    // The text is stored a second time beside the content so that "Details" can hand it on after
    // the alert has closed.
    window(AlertKind::Mail).mailText = text;
    showWindow(AlertKind::Mail, std::move(content));
}

void AlertCenter::answerMail(Window& w, AlertAnswer answer) {
    CHVManager* manager = m_services.manager;
    switch (answer) {
    case AlertAnswer::Allow:
        // Mail is unblocked before the recent mail is accepted, and the button is refreshed in
        // between to show the new state.
        if (manager)
            manager->SetBlockMail(0);
        m_views.refreshMailButton();
        if (m_services.mail)
            m_services.mail->AcceptRecentMail();
        break;
    case AlertAnswer::Block:
        if (manager)
            manager->SetBlockMail(1);
        m_views.refreshMailButton();
        break;
    case AlertAnswer::Details:
        openMailDetails(w.mailText);
        break;
    }
}

// ---- The notice ----

void AlertCenter::ShowBlockedTrafficNotice(const CHVPacket& packet) {
    // Blocked traffic and blocked mail share the one notice window, so whichever comes second
    // while it is open is dropped without a beep.
    if (Shown(AlertKind::Notice))
        return;
    m_views.beep();
    AlertWindowContent content;
    content.kind = AlertKind::Notice;
    content.templateId = kLayoutNotice;
    content.name = packet.m_dateText + " " + packet.m_timeText;
    // The text takes four inserts in this order: direction, protocol, source and destination.
    content.message =
        formatString(kStringBlockedPacket, {loadString(packet.m_inbound ? kStringIncoming : kStringOutgoing),
                                            packet.m_protocolText, packet.m_srcText, packet.m_dstText});
    showWindow(AlertKind::Notice, std::move(content));
}

void AlertCenter::ShowBlockedMailNotice() {
    if (Shown(AlertKind::Notice))
        return;
    m_views.beep();
    AlertWindowContent content;
    content.kind = AlertKind::Notice;
    content.templateId = kLayoutBlockedMailNotice;
    content.message = loadString(kStringMailBlocked);
    showWindow(AlertKind::Notice, std::move(content));
}

void AlertCenter::NoticeClicked() {
    // A notice asks nothing, so the answer passed here carries no verdict and merely closes it.
    Answer(AlertKind::Notice, AlertAnswer::Block);
}

void AlertCenter::NoticeMoreInformation() {
    // Tested first so that a late click on a notice already gone does not open the log.
    if (!Shown(AlertKind::Notice))
        return;
    NoticeClicked();
    m_views.showFirewallLog();
}

void AlertCenter::closeNotice(const Window& w) {
    if (!w.doNotDisplay || !m_services.manager)
        return;
    // The switch changes in memory even without a settings store; it is written only when there is
    // one.
    m_services.manager->Settings().m_showBaloon = 0;
    if (m_services.reg)
        m_services.manager->Settings().save(*m_services.reg);
}

} // namespace hv
