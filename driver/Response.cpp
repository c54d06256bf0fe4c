/*
 * Sends the allow or deny verdict for a held operation back to the driver. Each object records the
 * device's connection number when constructed and compares it before sending, so a verdict from an
 * earlier connection returns false without reaching the device.
 */
#include "driver/Response.h"

#include "driver/DeviceControl.h"
#include "platform/Diagnostics.h"

namespace hv {
namespace {

// True when the device has connected again since the operation was held: the verdict is then dropped.
bool heldByEarlierDriver(const DeviceControl& device, uint64_t connection, const char* what, uint32_t pid) {
    if (device.connection() == connection)
        return false;
    trace("the driver restarted: the verdict on the %s of PID %u, held by the driver before, was dropped",
          what, pid);
    return true;
}

} // namespace

// Construct this while the connection that delivered the record is still current, since the number
// is read here and not from the record. The device is held by reference and must outlive the
// object.
DriverResponse::DriverResponse(DeviceControl& device, uint32_t allowAnswer, uint32_t denyAnswer, uint32_t pid)
    : m_device(device), m_allowAnswer(allowAnswer), m_denyAnswer(denyAnswer), m_pid(pid),
      m_connection(device.connection()) {}

bool DriverResponse::allow() {
    if (heldByEarlierDriver(m_device, m_connection, "operation", m_pid))
        return false;
    // Allow and deny differ only in which of the record's two tokens is sent.
    return m_device.processVerdict(m_pid, m_allowAnswer);
}

bool DriverResponse::deny() {
    if (heldByEarlierDriver(m_device, m_connection, "operation", m_pid))
        return false;
    return m_device.processVerdict(m_pid, m_denyAnswer);
}

InformExecResponse::InformExecResponse(DeviceControl& device, uint32_t processId)
    : m_device(device), m_processId(processId), m_connection(device.connection()) {}

bool InformExecResponse::allow() {
    if (heldByEarlierDriver(m_device, m_connection, "process start", m_processId))
        return false;
    // A process start has no answer tokens; the PID and a flag make up the whole verdict.
    return m_device.processStartVerdict(m_processId, true);
}

bool InformExecResponse::deny() {
    if (heldByEarlierDriver(m_device, m_connection, "process start", m_processId))
        return false;
    return m_device.processStartVerdict(m_processId, false);
}

} // namespace hv
