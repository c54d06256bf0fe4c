#include "app/DriverLink.h"

#include "app/AppParts.h"
#include "app/NotificationLine.h"
#include "app/OwnComponents.h"
#include "driver/NotificationRecord.h"

#include <string>

namespace hv {

// From the first read on, the driver reports to the controller.
void DriverLink::start() {
    m_reconnection = std::make_unique<DriverReconnection>(
        m_parts.loop, [this] { return reconnect(); }, [this] { return restore(); },
        [this](std::chrono::milliseconds away) { awayLong(away); });
    if (!m_notifications.open() || !watchNotifications()) {
        lost();
        return;
    }
    m_parts.output.print("reading notifications");
}

void DriverLink::stopReconnecting() {
    if (m_reconnection)
        m_reconnection->stop();
}

// Filtering exists only while the controller runs: the driver is always left allowing all. A
// connection that broke during the run is made again for this last instruction.
void DriverLink::close() {
    m_parts.device.reopenIfBroken();
    m_parts.device.setFilterMode(kModeAllowAll);
    m_parts.device.close();
    closeChannel();
}

// Issues the next read and watches the channel for its answer; false when the channel broke on the
// way (it is closed then, and nothing watches it).
bool DriverLink::watchNotifications() {
    if (!m_notifications.issueRead())
        return false;
    m_watch = m_parts.loop.watchReadable(m_notifications.fd(), [this] { onNotificationReady(); });
    return true;
}

// The watch goes before the channel's descriptor does, so the loop never waits on a closed
// descriptor.
void DriverLink::closeChannel() {
    if (m_watch)
        m_parts.loop.unwatch(m_watch);
    m_watch = 0;
    m_notifications.close();
}

void DriverLink::onNotificationReady() {
    auto bytes = m_notifications.completeRead();
    if (!bytes) {
        if (m_notifications.readOutstanding())
            return; // only part of the answer has arrived
    } else if (auto record = NotificationRecord::decode(*bytes)) {
        ++m_read;
        m_parts.output.print(describeNotification(*record));
        m_parts.events->Dispatch(*record);
    }
    // Exactly one read is outstanding at any time: the next is issued when this step is done. A channel
    // that broke on the answer, or on this request (a driver killed with answers still queued for
    // the controller), is given up here and the driver looked for again.
    if (!m_notifications.issueRead())
        lost();
}

// The driver went away (its host restarted it, say). Until it is back nothing reaches it: answers to
// alerts and pushed tables are lost, and it is given everything again when it returns.
void DriverLink::lost() {
    closeChannel();
    m_parts.output.tell("the driver closed the notification channel: trying to reach it again");
    m_reconnection->start();
}

bool DriverLink::reconnect() {
    return m_parts.device.reconnect() && m_notifications.open();
}

// What start-up gives the driver, in its order: the own programs, the rule manager's tables with the
// filter mode and the switches, the permission block once start-up had shared it, then the first
// notification read. Operations the driver held before it went away are not the new driver's: their
// verdicts are dropped (Response). The driver is back only when every call reached it and the read
// is out: a peer that accepted and hung up broke the connection on the way, and a driver left without
// its tables would filter nothing while the controller believed it did.
bool DriverLink::restore() {
    m_parts.device.setOwnPaths(ownComponentPaths(m_parts.registry, m_parts.ownPath));
    m_parts.manager->PushToDriver();
    if (m_parts.permissions && m_parts.started)
        m_parts.permissions->SharePermissionBlock();
    if (!m_parts.device.isOpen() || !watchNotifications()) {
        m_notifications.close();
        return false;
    }
    m_parts.output.tell("the driver is back: own programs, tables, filter mode " +
                        std::to_string(m_parts.manager->Settings().m_firewallStatus) +
                        " and permission block sent again; reading notifications");
    return true;
}

// Said once per loss, when the pauses between the tries have reached their bound: the driver is away
// for longer than a restart takes, and until it is back no packet is filtered.
void DriverLink::awayLong(std::chrono::milliseconds away) {
    m_parts.output.tell("no filter driver for " + std::to_string(away.count() / 1000) +
                        " seconds: the firewall is off until it is back; trying again every " +
                        std::to_string(DriverReconnection::kLongestPause.count() / 1000) + " seconds");
}

} // namespace hv
