#pragma once

// The controller's link to the filter driver while it runs: the notification channel with exactly one
// read outstanding, each completed read handed to the event handling, the search for a driver that
// went away (DriverReconnection) and what the driver is given again once it is back; at the end, the
// driver left allowing all traffic. Everything runs on the event loop's thread.

#include "app/DriverReconnection.h"
#include "driver/NotificationChannel.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace hv {

struct AppParts;

class DriverLink {
public:
    // The parts must outlive the link; the link uses those start-up has made by the time it starts.
    explicit DriverLink(AppParts& parts) : m_parts(parts) {}
    DriverLink(const DriverLink&) = delete;
    DriverLink& operator=(const DriverLink&) = delete;

    // Issues the first notification read. A driver that is already gone is looked for as one that
    // goes away later.
    void start();
    // No more tries to reach a driver that went away (the program ends).
    void stopReconnecting();
    // Leaves the driver allowing all traffic and closes the device and the channel.
    void close();
    uint64_t notificationsRead() const { return m_read; }

private:
    bool watchNotifications();
    void closeChannel();
    void onNotificationReady();
    // The driver went away and came back (DriverReconnection).
    void lost();
    bool reconnect();
    bool restore();
    void awayLong(std::chrono::milliseconds away);

    AppParts& m_parts;
    NotificationChannel m_notifications;
    int m_watch = 0;
    std::unique_ptr<DriverReconnection> m_reconnection;
    uint64_t m_read = 0;
};

} // namespace hv
