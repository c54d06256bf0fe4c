#pragma once

// One dispatcher step: a completed notification read taken to its handler. Process operations
// (class 2) go to the process-event handler; every other record is a network event and goes to the
// network handler the application gives.
//
// The step does not issue the next read: the application's loop re-issues it after every step,
// also after a step that answered at once, so that exactly one read is outstanding at any time.

#include "driver/NotificationRecord.h"
#include "events/EventContext.h"
#include "events/ProcessEvents.h"

#include <functional>

namespace hv {

using NetworkRecordHandler = std::function<void(const NotificationRecord&)>;

class CEventDispatcher {
public:
    // `network` may be empty: network records are then dropped. The context and the policy must
    // outlive the dispatcher.
    CEventDispatcher(EventContext& context, CDSManager& policy, NetworkRecordHandler network)
        : m_process(context, policy), m_network(std::move(network)) {}

    void Dispatch(const NotificationRecord& record);

private:
    CProcessEventHandler m_process;
    NetworkRecordHandler m_network;
};

} // namespace hv
