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

void AlertCenter::showPerfAlert(const PerfAlertFields& fields) {
    if (shown(AlertKind::Performance))
        return;
    m_performance.checkChangedFile(fields.pid);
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

void AlertCenter::answerPerformance(Window& w, AlertAnswer answer) {
    switch (answer) {
    case AlertAnswer::Allow:
        trustPublisherOnAllow(w);
        m_performance.allow(w.perf);
        break;
    case AlertAnswer::Block:
        m_performance.block(w.perf);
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
        m_mail.allow();
        break;
    case AlertAnswer::Block:
        m_mail.block();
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
