#pragma once

// What the decision policy hands to the user interface: a process details window to show at once, or
// an item for one of the two alert queues. Whoever receives a details window or an item owns its
// verdict object and must end the held operation with the allow or the deny verdict of CDSManager.
// The alert model (AlertCenter) implements this interface over the windows or the headless views.

#include "driver/ProcessActivity.h"
#include "driver/Response.h"

#include <cstdint>
#include <memory>
#include <string>

namespace hv {

// Layouts of the alert items the policy queues.
inline constexpr uint32_t kLayoutProcessStartAlert = 1410;
inline constexpr uint32_t kLayoutProcessStartRepeat = 1411;
inline constexpr uint32_t kLayoutApplicationAlert = 1412;
inline constexpr uint32_t kLayoutApplicationRepeat = 1413;

// The contents of a process details window: one held operation (or process start) and its verdict
// object, which may be absent for an operation nobody waits for.
struct ProcessDetails {
    ProcessDetails(ProcessActivity activity, std::string message, std::unique_ptr<Response> response)
        : activity(std::move(activity)), message(std::move(message)), response(std::move(response)) {}

    ProcessActivity activity;
    std::string message;
    std::unique_ptr<Response> response;
};

enum class AlertQueue {
    Application,  // the application alert window: operations of a running process
    ProcessStart, // the process alert window: programs not seen in training
};

// One waiting alert. The details window is kept for the item's "Details/Options" button.
struct ProcessAlertItem {
    std::string title; // file name and " (PID n)": the queue key
    uint32_t layout = kLayoutApplicationAlert;
    std::string publisherText;   // the publisher's name with " (not verified)" or " (no signature)"
    uint32_t publisherState = 0; // 0 unsigned, 1 not verified, 2 verified
    std::unique_ptr<ProcessDetails> details;
};

class ProcessAlertSink {
public:
    virtual ~ProcessAlertSink() = default;

    // Shows the full details window; the sink now owns the details.
    virtual void showProcessDetails(std::unique_ptr<ProcessDetails> details) = 0;
    // Queues an item (creating the queue's window when it does not exist). Returns nothing when the
    // item was taken, or the item itself when the queue refused it (a duplicate of a waiting alert), so
    // that the caller can still answer its operation.
    virtual std::unique_ptr<ProcessAlertItem> queueProcessAlert(AlertQueue queue,
                                                                std::unique_ptr<ProcessAlertItem> item) = 0;
};

} // namespace hv
