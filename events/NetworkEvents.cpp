#include "events/NetworkEvents.h"

#include "driver/DeviceControl.h"
#include "driver/ProcessPath.h"
#include "events/EventAlerts.h"
#include "events/QueueItem.h"
#include "inspection/Quarantine.h"
#include "logging/FirewallLogList.h"
#include "logging/LogDatabase.h"
#include "network/NetworkChange.h"
#include "platform/Registry.h"
#include "platform/StringTable.h"
#include "rules/FileIdentity.h"
#include "rules/Manager.h"
#include "rules/ParentDecisions.h"
#include "rules/RuleKeys.h"
#include "settings/GeneralSettings.h"
#include "trust/Publishers.h"

#include <mutex>

namespace hv {

namespace {

bool isParentKind(uint8_t kind) {
    return kind == kUnallowedParentType || kind == kRestrictedParentType;
}

bool isScanKind(uint8_t kind) {
    return kind == kXmasScanKind || kind == kNullScanKind || kind == kFinScanKind;
}

// The remote end of a packet in host byte order: the source of an inbound packet, the destination of
// an outbound one.
uint32_t remoteAddress(const CHVPacket& packet) {
    return packet.m_inbound == 1 ? packet.sourceHostOrder() : packet.destinationHostOrder();
}

} // namespace

std::string repeatSubjectPath(const CHVPacket& packet) {
    return isParentKind(packet.m_kind) ? packet.m_parentPath : packet.m_appPath;
}

uint32_t repeatSubjectPid(const CHVPacket& packet) {
    return isParentKind(packet.m_kind) ? packet.m_parentPid : packet.m_pid;
}

std::string packetApplicationText(const CHVPacket& packet) {
    if (packet.m_kind == kRestrictedAddressType)
        return packet.m_appPath + " (" + loadString(kStringRestrictedIp) + ")";
    if (isParentKind(packet.m_kind))
        return packet.m_appPath + " (restricted parent process " + packet.m_parentPath + ")";
    return packet.m_appPath;
}

void CNetworkEventHandler::Handle(const NotificationRecord& record) {
    if (record.isProcessOperation())
        return;
    switch (record.type()) {
    case kUnauthorisedControlType:
        m_context.trace("LOG_REASON_UNAUTHORIZED_CONTROL");
        return;
    case kSmtpCommandType:
        handleSmtpCommand(record);
        return;
    case kSmtpAttachmentType:
        handleAttachment();
        return;
    default:
        handlePacket(record);
    }
}

void CNetworkEventHandler::handleSmtpCommand(const NotificationRecord& record) {
    if (m_context.manager.Settings().m_emailDetection == 0)
        return;
    m_context.mail.OnSmtpCommand(record.smtpText(), record.time());
}

void CNetworkEventHandler::handleAttachment() {
    if (m_context.manager.Settings().m_emailDetection == 0)
        return;
    m_context.mail.OnSmtpAttachment();
}

// A subject refused before gets its "previously blocked" alert (or nothing, when the user asked not to
// hear of it again) in place of the application alert, the network-change check and the blocked-traffic
// notice; the packet is still shown and logged.
void CNetworkEventHandler::handlePacket(const NotificationRecord& record) {
    CHVPacket packet = buildPacket(record);
    if (m_context.logOn())
        m_context.trace(firewallTraceText(packet));
    if (packet.m_kind == kChangedApplicationType)
        checkChangedApplications();

    bool listed = false;
    bool repeat = false;
    if (packet.m_kind == kMailBlockedType)
        noticeBlockedMail();
    else
        repeat = queueRepeatAlert(packet);

    if (!repeat) {
        const bool alerted = raiseApplicationAlert(packet);
        checkNetworkChange(packet);
        listed = remoteListed(packet);
        if (!listed && !alerted)
            noticeBlockedTraffic(packet);
    }
    showAndLog(packet, listed);
}

CHVPacket CNetworkEventHandler::buildPacket(const NotificationRecord& record) const {
    PacketSources sources;
    sources.serviceNames = &m_context.serviceNames;
    CHVPacket packet(record, &m_context.device, sources);
    if (packet.m_pid == 0)
        completeOwner(packet, record);
    return packet;
}

// The driver could not name the connection's owner: the PID the driver attributes the packet to
// stands in, with its path and its parent. The scan kinds keep their scan text as the application:
// it is what their rows and alerts show, and the process that happened to be attributed is not the
// scanner.
void CNetworkEventHandler::completeOwner(CHVPacket& packet, const NotificationRecord& record) const {
    const uint32_t pid = record.packetPid();
    if (pid == 0)
        return;
    packet.m_pid = pid;
    if (!isScanKind(packet.m_kind))
        packet.m_appPath = m_context.paths.imagePath(pid);
    const std::optional<uint32_t> parent = m_context.device.parentPid(pid);
    if (!parent)
        return;
    packet.m_parentPid = *parent;
    packet.m_parentPath = m_context.paths.imagePath(*parent);
}

// Without a dialog to ask, no change is accepted: a substituted executable must not inherit the
// rules of the one the user allowed.
void CNetworkEventHandler::checkChangedApplications() {
    const ChangeConfirmation keep = [](CHVApp&, uint32_t) { return false; };
    const ChangeConfirmation& confirm = m_context.confirmChange ? m_context.confirmChange : keep;
    if (checkAllForChanges(m_context.reg, m_context.manager.Apps(), kAppsInfoKey, confirm, {}) > 0)
        m_context.manager.PushAll();
}

void CNetworkEventHandler::noticeBlockedMail() {
    EventAlerts* alerts = m_context.alerts;
    if (!alerts || alerts->noticeShown() || alerts->mailAlertShown() || alerts->mailDetailsShown())
        return;
    alerts->showBlockedMailNotice();
}

// True when the packet's subject was refused before, whether or not an alert was queued for it. A
// subject in "DontAskAgain" is passed over silently: the user asked not to hear of it again, so
// neither the repeat alert nor an ordinary application alert is raised for it.
bool CNetworkEventHandler::queueRepeatAlert(const CHVPacket& packet) {
    const std::string subject = repeatSubjectPath(packet);
    if (subject.empty())
        return false;
    {
        CQuarantine& quarantine = m_context.quarantine;
        std::lock_guard lock(quarantine.Lock());
        const bool held = isParentKind(packet.m_kind) ? quarantine.Parents().contains(parentKey(subject))
                                                      : quarantine.Apps().FindApp(subject) != nullptr;
        if (!held)
            return false;
    }
    if (m_context.inDontAskAgain(subject) || !m_context.alerts)
        return true;
    QueueItem item;
    item.packet = packet;
    item.network = 1;
    item.repeat = 1;
    item.displayName = titleWithPid(subject, repeatSubjectPid(packet));
    item.publisherText = m_context.publisherTextFor(subject);
    item.templateId = kLayoutApplicationRepeat;
    if (m_context.logOn())
        m_context.trace("item.m_strTitle " + item.displayName);
    m_context.alerts->EnqueueAlert(AlertQueue::Application, std::move(item));
    return true;
}

bool CNetworkEventHandler::raiseApplicationAlert(CHVPacket& packet) {
    CHVManager& manager = m_context.manager;
    if (manager.Settings().m_autoDetect == 0 || packet.m_appPath.empty())
        return false;
    uint32_t flag = 0;
    const bool needed = manager.AppAlertNeeded(packet, flag);
    if (flag != 0 && m_context.alerts)
        m_context.alerts->RaiseNetworkAlert(packet);
    return needed;
}

void CNetworkEventHandler::checkNetworkChange(const CHVPacket& packet) {
    if (m_context.networkChange)
        m_context.networkChange->Check(packet);
}

bool CNetworkEventHandler::remoteListed(const CHVPacket& packet) const {
    const ZoneSettings& zones = m_context.manager.Zones();
    return zones.Sites(zones.CurrentProfile(), kZoneInternet).MatchesAddress(remoteAddress(packet));
}

void CNetworkEventHandler::noticeBlockedTraffic(const CHVPacket& packet) {
    if (m_context.manager.Settings().m_showBaloon == 0)
        return;
    if (m_context.alerts && !m_context.alerts->noticeShown())
        m_context.alerts->showBlockedTrafficNotice(packet);
}

void CNetworkEventHandler::showAndLog(const CHVPacket& packet, bool listed) {
    const std::string appText = packetApplicationText(packet);
    if (!listed && m_context.log)
        m_context.log->logPacket(packet, appText);
    if (m_context.liveLog)
        m_context.liveLog->Add(packet, appText, !listed);
}

MailHooks makeMailHooks(EventContext& context) {
    MailHooks hooks;
    hooks.alertOpen = [&context] { return context.alerts && context.alerts->mailAlertShown(); };
    hooks.showAlert = [&context](const std::string& text) {
        if (context.alerts)
            context.alerts->showMailAlert(text);
    };
    hooks.blockMail = [&context] { context.manager.SetBlockMail(1); };
    hooks.logCommand = [&context](std::string_view line) {
        if (context.log)
            context.log->logEmailCommand(line);
    };
    return hooks;
}

} // namespace hv
