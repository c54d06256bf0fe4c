#include "driver/Response.h"

#include "driver/DeviceControl.h"

namespace hv {

bool DriverResponse::allow() {
    return m_device.processVerdict(m_pid, m_allowAnswer);
}

bool DriverResponse::deny() {
    return m_device.processVerdict(m_pid, m_denyAnswer);
}

bool InformExecResponse::allow() {
    return m_device.processStartVerdict(m_processId, true);
}

bool InformExecResponse::deny() {
    return m_device.processStartVerdict(m_processId, false);
}

} // namespace hv
