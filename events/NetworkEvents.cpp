#include "events/NetworkEvents.h"

#include "driver/DeviceControl.h"
#include "driver/ProcessPath.h"
#include "events/DSManager.h"
#include "events/EventAlerts.h"
#include "events/QueueItem.h"
#include "inspection/Quarantine.h"
#include "logging/LogDatabase.h"
#include "network/NetworkChange.h"
#include "platform/AsciiCase.h"
#include "platform/Diagnostics.h"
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

std::string titleWithPid(const std::string& path, uint32_t pid) {
    std::string title = displayName(path);
    if (pid != 0)
        title += " (PID " + std::to_string(pid) + ")";
    return title;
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
        trace("LOG_REASON_UNAUTHORIZED_CONTROL");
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
    if (!m_services.mail || !m_services.manager || m_services.manager->Settings().m_emailDetection == 0)
        return;
    m_services.mail->OnSmtpCommand(record.smtpText(), record.time());
}

void CNetworkEventHandler::handleAttachment() {
    if (!m_services.mail || !m_services.manager || m_services.manager->Settings().m_emailDetection == 0)
        return;
    m_services.mail->OnSmtpAttachment();
}

// A subject refused before gets its "previously blocked" alert (or nothing, when the user asked not to
// hear of it again) in place of the application alert, the network-change check and the blocked-traffic
// notice; the packet is still shown and logged.
void CNetworkEventHandler::handlePacket(const NotificationRecord& record) {
    CHVPacket packet = buildPacket(record);
    if (logOn())
        trace(firewallTraceText(packet));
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
    sources.serviceNames = m_services.serviceNames;
    CHVPacket packet(record, m_services.device, sources);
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
    if (m_services.paths && !isScanKind(packet.m_kind))
        packet.m_appPath = m_services.paths->imagePath(pid);
    if (!m_services.device)
        return;
    const std::optional<uint32_t> parent = m_services.device->parentPid(pid);
    if (!parent)
        return;
    packet.m_parentPid = *parent;
    if (m_services.paths)
        packet.m_parentPath = parentKey(m_services.paths->imagePath(*parent));
}

// Without a dialog to ask, no change is accepted: a substituted executable must not inherit the
// rules of the one the user allowed.
void CNetworkEventHandler::checkChangedApplications() {
    if (!m_services.reg || !m_services.manager)
        return;
    const ChangeConfirmation keep = [](CHVApp&, uint32_t) { return false; };
    const ChangeConfirmation& confirm = m_services.confirmChange ? m_services.confirmChange : keep;
    if (checkAllForChanges(*m_services.reg, m_services.manager->Apps(), kAppsInfoKey, confirm, {}) > 0)
        m_services.manager->PushAll();
}

void CNetworkEventHandler::noticeBlockedMail() {
    EventAlerts* alerts = m_services.alerts;
    if (!alerts || alerts->NoticeShown() || alerts->MailAlertShown() || alerts->MailDetailsShown())
        return;
    alerts->ShowBlockedMailNotice();
}

// True when the packet's subject was refused before, whether or not an alert was queued for it. A
// subject in "DontAskAgain" is passed over silently: the user asked not to hear of it again, so
// neither the repeat alert nor an ordinary application alert is raised for it.
bool CNetworkEventHandler::queueRepeatAlert(const CHVPacket& packet) {
    if (!m_services.quarantine)
        return false;
    const std::string subject = repeatSubjectPath(packet);
    if (subject.empty())
        return false;
    {
        CQuarantine& quarantine = *m_services.quarantine;
        std::lock_guard lock(quarantine.Lock());
        const bool held = isParentKind(packet.m_kind) ? quarantine.Parents().contains(parentKey(subject))
                                                      : quarantine.Apps().FindApp(subject) != nullptr;
        if (!held)
            return false;
    }
    if (inDontAskAgain(subject) || !m_services.alerts)
        return true;
    QueueItem item;
    item.packet = packet;
    item.network = 1;
    item.repeat = 1;
    item.displayName = titleWithPid(subject, repeatSubjectPid(packet));
    item.publisherText = publisherTextFor(subject);
    item.templateId = kLayoutApplicationRepeat;
    if (logOn())
        trace("item.m_strTitle " + item.displayName);
    m_services.alerts->EnqueueAlert(AlertQueue::Application, std::move(item));
    return true;
}

bool CNetworkEventHandler::raiseApplicationAlert(CHVPacket& packet) {
    CHVManager* manager = m_services.manager;
    if (!manager || manager->Settings().m_autoDetect == 0 || packet.m_appPath.empty())
        return false;
    uint32_t flag = 0;
    const bool needed = manager->AppAlertNeeded(packet, flag);
    if (flag != 0 && m_services.alerts)
        m_services.alerts->RaiseNetworkAlert(packet);
    return needed;
}

void CNetworkEventHandler::checkNetworkChange(const CHVPacket& packet) {
    if (m_services.networkChange)
        m_services.networkChange->Check(packet);
}

bool CNetworkEventHandler::remoteListed(const CHVPacket& packet) const {
    if (!m_services.manager)
        return false;
    const ZoneSettings& zones = m_services.manager->Zones();
    return zones.Sites(zones.CurrentProfile(), kZoneInternet).MatchesAddress(remoteAddress(packet));
}

void CNetworkEventHandler::noticeBlockedTraffic(const CHVPacket& packet) {
    if (!m_services.manager || m_services.manager->Settings().m_showBaloon == 0)
        return;
    if (m_services.alerts && !m_services.alerts->NoticeShown())
        m_services.alerts->ShowBlockedTrafficNotice(packet);
}

void CNetworkEventHandler::showAndLog(const CHVPacket& packet, bool listed) {
    const std::string appText = packetApplicationText(packet);
    if (m_services.alerts)
        m_services.alerts->AddLiveTraffic(packet, appText);
    if (listed)
        return;
    if (m_services.log)
        m_services.log->logPacket(packet, appText);
    if (m_services.alerts)
        m_services.alerts->FlashTray();
}

bool CNetworkEventHandler::logOn() const {
    return m_services.settings && m_services.settings->m_log != 0;
}

void CNetworkEventHandler::trace(const std::string& line) const {
    if (!logOn())
        return;
    if (m_services.trace)
        m_services.trace(line);
    else
        hv::trace("%s", line.c_str());
}

std::string CNetworkEventHandler::publisherTextFor(const std::string& path) const {
    if (m_services.policy) {
        const PublisherInfo info = m_services.policy->Publisher(path);
        return publisherText(info.name, info.state);
    }
    std::string name;
    uint32_t state = kPublisherNoSignature;
    if (m_services.publishers)
        state = m_services.publishers->IsVerifiedPublisher(path, name);
    return publisherText(name, state);
}

bool CNetworkEventHandler::inDontAskAgain(const std::string& path) const {
    if (!m_services.settings)
        return false;
    for (const std::string& entry : m_services.settings->m_dontAskAgain) {
        if (equalsIgnoreCase(entry, path))
            return true;
    }
    return false;
}

MailHooks makeMailHooks(EventServices& services) {
    MailHooks hooks;
    hooks.alertOpen = [&services] { return services.alerts && services.alerts->MailAlertShown(); };
    hooks.showAlert = [&services](const std::string& text) {
        if (services.alerts)
            services.alerts->ShowMailAlert(text);
    };
    hooks.blockMail = [&services] {
        if (services.manager)
            services.manager->SetBlockMail(1);
    };
    hooks.logCommand = [&services](std::string_view line) {
        if (services.log)
            services.log->logEmailCommand(line);
    };
    return hooks;
}

} // namespace hv
