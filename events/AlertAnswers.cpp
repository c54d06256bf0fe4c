// The answers of the alert windows and the alerts raised from outside the queues: the network alert,
// the performance alert, the e-mail alert and the notice.

#include "anomaly/MailMonitor.h"
#include "driver/ProcessPath.h"
#include "events/AlertCenter.h"
#include "events/DSManager.h"
#include "inspection/Permissions.h"
#include "inspection/Quarantine.h"
#include "platform/Paths.h"
#include "platform/StringTable.h"
#include "rules/FileIdentity.h"
#include "rules/Manager.h"
#include "rules/RuleKeys.h"
#include "settings/GeneralSettings.h"
#include "trust/Publishers.h"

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
// The "All Operations" category, left 0 when a blocked performance alert quarantines a program.
constexpr size_t kAllOperationsCategory = 18;

std::string networkDisplayName(const CHVPacket& packet) {
    const uint32_t pid = isParentKind(packet) ? packet.m_parentPid : packet.m_pid;
    return titleWithPid(networkKey(packet), pid);
}

} // namespace

// ---- The network alert ----

void AlertCenter::RaiseNetworkAlert(const CHVPacket& packet) {
    const std::string& key = networkKey(packet);
    if (!key.empty() && m_policy.IsTrustedFile(key) && (isParentKind(packet) || !packet.m_inbound)) {
        m_network.allowSilently(packet);
        return;
    }
    if (m_context.settings.m_quarantineMode == 0) {
        openAccessWindow(std::make_unique<AccessDetails>(packet));
        return;
    }
    if (m_context.quarantine.InQuarantineTraining()) {
        m_network.allowSilently(packet);
        return;
    }
    // An access window for the application is open already: it answers this packet's question too.
    if (pending(key))
        return;
    QueueItem item;
    item.packet = packet;
    item.accessDetails = std::make_unique<AccessDetails>(packet);
    item.network = 1;
    item.repeat = 0;
    item.displayName = networkDisplayName(packet);
    item.publisherText = m_context.publisherTextFor(key);
    item.templateId = kLayoutApplicationAlert;
    EnqueueAlert(AlertQueue::Application, std::move(item));
}

// ---- Answers of the queued alerts ----

void AlertCenter::trustPublisherOnAllow(const Window& w) {
    if (!w.trust || PublisherStateOf(w.content.publisherText) != kPublisherVerified)
        return;
    if (AddTrustedPublisher(m_context.settings, w.content.publisherText))
        saveSettings();
}

void AlertCenter::saveSettings() {
    m_context.settings.save(m_context.reg);
}

void AlertCenter::answerNetwork(Window& w, AlertAnswer answer) {
    switch (answer) {
    case AlertAnswer::Allow:
        trustPublisherOnAllow(w);
        m_network.allow(w.item);
        break;
    case AlertAnswer::Block:
        m_network.block(w.item, w.doNotAskAgain);
        break;
    case AlertAnswer::Details:
        if (!w.item.repeat)
            openDetailsOf(w.item);
        break;
    }
}

void AlertCenter::answerProcess(Window& w, AlertAnswer answer) {
    switch (answer) {
    case AlertAnswer::Allow:
        trustPublisherOnAllow(w);
        m_process.allowOperation(w.item);
        break;
    case AlertAnswer::Block:
        m_process.blockOperation(w.item, w.doNotAskAgain);
        break;
    case AlertAnswer::Details:
        if (!w.item.repeat)
            openDetailsOf(w.item);
        break;
    }
}

void AlertCenter::answerProcessStart(Window& w, AlertAnswer answer) {
    switch (answer) {
    case AlertAnswer::Allow:
        trustPublisherOnAllow(w);
        m_process.allowStart(w.item);
        break;
    case AlertAnswer::Block:
        m_process.blockStart(w.item, w.doNotAskAgain);
        break;
    case AlertAnswer::Details:
        if (!w.item.repeat)
            openDetailsOf(w.item);
        break;
    }
}

// ---- The performance alert ----

void AlertCenter::checkChangedFile(uint32_t pid) {
    if (!m_context.permissions || !m_context.permissions->Block())
        return;
    const std::string path = m_context.paths.imagePath(pid);
    if (path.empty())
        return;
    // Only an application of the rule base has a recorded identity to compare with.
    CHVApp* app = m_context.manager.Apps().FindApp(path);
    if (!app)
        return;
    const uint32_t change = checkForChange(m_context.reg, *app, kAppsInfoKey);
    if (change == 0 || !m_views.askChangedApplication(*app, change))
        return;
    recordFileIdentity(m_context.reg, *app, kAppsInfoKey);
    m_context.manager.PushAll();
}

void AlertCenter::showPerfAlert(const PerfAlertFields& fields) {
    if (shown(AlertKind::Performance))
        return;
    checkChangedFile(fields.pid);
    if (m_context.settings.m_approveSystem) {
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
    window(AlertKind::Performance).perf = fields;
    showWindow(AlertKind::Performance, std::move(content));
}

void AlertCenter::blockPerformanceApp(const std::string& path) {
    if (path.empty())
        return;
    CHVManager& manager = m_context.manager;
    manager.Apps().RemoveApp(path);
    manager.Parents().erase(parentKey(path));
    // The removal is stored at once, like every answer the user gives.
    manager.SaveAll();
    manager.PushRules();
    manager.PushParents();
    if (CPermissionTable* table = m_context.permissions; table && table->Block()) {
        if (table->RemovePermissionEntry(path))
            table->SavePermissions(false);
    }
    m_context.quarantine.ChangeAndSave([&](CQuarantine& q) {
        if (q.Table().findMonitor(path))
            return false;
        PermissionValues values;
        values.fill(0xFF);
        values[kAllOperationsCategory] = 0;
        return q.Table().appendMonitor(path, values).has_value();
    });
}

void AlertCenter::answerPerformance(Window& w, AlertAnswer answer) {
    switch (answer) {
    case AlertAnswer::Allow:
        trustPublisherOnAllow(w);
        if (m_context.foldPerfSamples)
            m_context.foldPerfSamples(w.perf.check, w.perf.pid);
        break;
    case AlertAnswer::Block:
        blockPerformanceApp(m_context.paths.imagePath(w.perf.pid));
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

void AlertCenter::showMailAlert(const std::string& text) {
    if (shown(AlertKind::Mail))
        return;
    m_views.beep();
    if (m_context.settings.m_approveMail) {
        openMailDetails(text);
        return;
    }
    AlertWindowContent content;
    content.kind = AlertKind::Mail;
    content.templateId = kLayoutMailAlert;
    content.headerImage = kImageMail;
    content.message = text;
    content.detailsShown = true;
    window(AlertKind::Mail).mailText = text;
    showWindow(AlertKind::Mail, std::move(content));
}

void AlertCenter::answerMail(Window& w, AlertAnswer answer) {
    switch (answer) {
    case AlertAnswer::Allow:
        m_context.manager.SetBlockMail(0);
        m_views.refreshMailButton();
        m_context.mail.AcceptRecentMail();
        break;
    case AlertAnswer::Block:
        m_context.manager.SetBlockMail(1);
        m_views.refreshMailButton();
        break;
    case AlertAnswer::Details:
        openMailDetails(w.mailText);
        break;
    }
}

// ---- The notice ----

void AlertCenter::showBlockedTrafficNotice(const CHVPacket& packet) {
    if (shown(AlertKind::Notice))
        return;
    m_views.beep();
    AlertWindowContent content;
    content.kind = AlertKind::Notice;
    content.templateId = kLayoutNotice;
    content.name = packet.m_dateText + " " + packet.m_timeText;
    content.message =
        formatString(kStringBlockedPacket, {loadString(packet.m_inbound ? kStringIncoming : kStringOutgoing),
                                            packet.m_protocolText, packet.m_srcText, packet.m_dstText});
    showWindow(AlertKind::Notice, std::move(content));
}

void AlertCenter::showBlockedMailNotice() {
    if (shown(AlertKind::Notice))
        return;
    m_views.beep();
    AlertWindowContent content;
    content.kind = AlertKind::Notice;
    content.templateId = kLayoutBlockedMailNotice;
    content.message = loadString(kStringMailBlocked);
    showWindow(AlertKind::Notice, std::move(content));
}

void AlertCenter::noticeClicked() {
    answer(AlertKind::Notice, AlertAnswer::Block);
}

void AlertCenter::noticeMoreInformation() {
    if (!shown(AlertKind::Notice))
        return;
    noticeClicked();
    m_views.showFirewallLog();
}

void AlertCenter::closeNotice(const Window& w) {
    if (!w.doNotDisplay)
        return;
    m_context.manager.Settings().m_showBaloon = 0;
    m_context.manager.Settings().save(m_context.reg);
}

} // namespace hv
