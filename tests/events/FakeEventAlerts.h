#pragma once

// A recording stand-in for the alert windows and the main window: it keeps every item, packet and
// notice it is handed, and accepts queue items unless told to refuse them (as a queue refuses a
// duplicate of a waiting alert).

#include "events/EventAlerts.h"

#include <string>
#include <utility>
#include <vector>

namespace hv::test {

class FakeEventAlerts : public EventAlerts {
public:
    struct Queued {
        AlertQueue queue;
        QueueItem item;
    };
    bool EnqueueAlert(AlertQueue queue, QueueItem item) override {
        if (refuseItems)
            return false;
        queued.push_back({queue, std::move(item)});
        return true;
    }
    void RaiseNetworkAlert(const CHVPacket& packet) override { networkAlerts.push_back(packet); }

    bool noticeShown() const override { return noticeOpen; }
    bool mailAlertShown() const override { return mailAlertOpen; }
    bool mailDetailsShown() const override { return mailDetailsOpen; }
    void showBlockedTrafficNotice(const CHVPacket& packet) override {
        blockedNotices.push_back(packet);
        noticeOpen = true;
    }
    void showBlockedMailNotice() override {
        ++blockedMailNotices;
        noticeOpen = true;
    }
    void showMailAlert(const std::string& text) override {
        mailAlerts.push_back(text);
        mailAlertOpen = true;
    }

    // Set by a test to make the queues refuse every item.
    bool refuseItems = false;
    // Whether a window is up; the show* calls raise them.
    bool noticeOpen = false;
    bool mailAlertOpen = false;
    bool mailDetailsOpen = false;

    std::vector<Queued> queued;
    std::vector<CHVPacket> networkAlerts;
    std::vector<CHVPacket> blockedNotices;
    int blockedMailNotices = 0;
    std::vector<std::string> mailAlerts;
};

} // namespace hv::test
