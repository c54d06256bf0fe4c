#pragma once

// The network branch of a dispatcher step: every notification whose class is not 2. SMTP commands and
// attachments go to the e-mail monitor; every other record but the unauthorised-control report is a
// packet report, which becomes a packet record, may raise the "previously blocked", application,
// blocked-mail or blocked-traffic alert, lets the network-change check run, reaches the live traffic
// view and, unless its remote address is one of the current profile's Internet sites, the firewall
// log and the tray flash. The driver holds none of these records, so nothing is answered.
//
// Everything runs on the user-interface thread.

#include "anomaly/MailMonitor.h"
#include "driver/NotificationRecord.h"
#include "events/EventContext.h"
#include "logging/Packet.h"

#include <cstdint>
#include <string>

namespace hv {

// Notification types of the network branch.
inline constexpr uint8_t kChangedApplicationType = 5;
inline constexpr uint8_t kRestrictedAddressType = 10;
inline constexpr uint8_t kUnallowedParentType = 11;
inline constexpr uint8_t kMailBlockedType = 12;
inline constexpr uint8_t kSmtpAttachmentType = 13;
inline constexpr uint8_t kUnauthorisedControlType = 14;
inline constexpr uint8_t kRestrictedParentType = 17;

// String 1297, "Restricted IP", appended to the application of a type-10 row.
inline constexpr uint32_t kStringRestrictedIp = 1297;

class CNetworkEventHandler {
public:
    // The context must outlive the handler.
    explicit CNetworkEventHandler(EventContext& context) : m_context(context) {}

    // One network notification (its class is not 2).
    void Handle(const NotificationRecord& record);

private:
    void handleSmtpCommand(const NotificationRecord& record);
    void handleAttachment();
    void handlePacket(const NotificationRecord& record);

    CHVPacket buildPacket(const NotificationRecord& record) const;
    void completeOwner(CHVPacket& packet, const NotificationRecord& record) const;
    void checkChangedApplications();
    void noticeBlockedMail();
    bool queueRepeatAlert(const CHVPacket& packet);
    bool raiseApplicationAlert(CHVPacket& packet);
    void checkNetworkChange(const CHVPacket& packet);
    bool remoteListed(const CHVPacket& packet) const;
    void noticeBlockedTraffic(const CHVPacket& packet);
    void showAndLog(const CHVPacket& packet, bool listed);

    EventContext& m_context;
};

// The subject a "previously blocked" alert is about: the parent's path for the parent kinds 11 and 17,
// else the owner's; and the PID shown with it.
std::string repeatSubjectPath(const CHVPacket& packet);
uint32_t repeatSubjectPid(const CHVPacket& packet);

// The application text of a packet's log row and live-view line: type 10 appends " (Restricted IP)";
// types 11 and 17 name the restricted parent: "<owner> (restricted parent process <parent>)".
std::string packetApplicationText(const CHVPacket& packet);

// The e-mail monitor's hooks for the running program: the e-mail alert window of the alert model,
// the rule manager's block switch and the log database. The hooks read `context` when they run, so
// it must outlive the monitor; a part that is absent then is left out. The beep belongs to the alert
// window and is not among them.
MailHooks makeMailHooks(EventContext& context);

} // namespace hv
