/*
 * Sends process operations to their handler and other records to an optional callback.
 */
#include "events/Dispatcher.h"

namespace hv {

void CEventDispatcher::Dispatch(const NotificationRecord& record) {
    if (record.isProcessOperation()) {
        m_process.Handle(record);
        return;
    }
    if (m_network)
        m_network(record);
}

} // namespace hv
