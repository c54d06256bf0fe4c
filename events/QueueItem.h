#pragma once

// One waiting alert of the application alert window or of the process-start alert window, and the
// contents of the full windows an alert can open with its "Details/Options" button.

#include "driver/ProcessActivity.h"
#include "events/ProcessAlertSink.h"
#include "logging/Packet.h"

#include <cstdint>
#include <memory>
#include <string>

namespace hv {

// The application access window of a network alert: the packet the user is asked about. Whoever
// holds it answers through NetworkAlertAnswers: AllowNetworkAnswer or DenyNetworkAnswer.
struct AccessDetails {
    explicit AccessDetails(CHVPacket packet) : packet(std::move(packet)) {}
    CHVPacket packet;
};

struct QueueItem {
    ProcessActivity activity{0}; // a process-inspection alert's operation
    CHVPacket packet;            // a network alert's packet
    // The full windows built for the item but not yet shown; either may be empty. The process details
    // carry the verdict object of the held operation.
    std::unique_ptr<ProcessDetails> processDetails;
    std::unique_ptr<AccessDetails> accessDetails;
    uint32_t network = 0; // 1: network alert (packet valid); 0: process-inspection alert (activity valid)
    uint32_t repeat = 0;  // 1: the application is already refused for this kind of activity
    std::string displayName;   // "<file name> (PID <n>)": the queue key
    std::string publisherText; // the publisher's name, with " (not verified)" or " (no signature)"
    uint32_t templateId = kLayoutApplicationAlert; // 1410 to 1413
};

} // namespace hv
