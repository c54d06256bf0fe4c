#pragma once

// Verdicts on operations the driver holds. Whoever holds the alert for an operation owns its
// verdict object and sends allow or deny through it once; an object dropped without a verdict leaves
// the operation held until the driver gives up on it.

#include <cstdint>

namespace hv {

class DeviceControl;

class Response {
public:
    virtual ~Response() = default;
    // Each returns whether the driver took the verdict.
    virtual bool allow() = 0;
    virtual bool deny() = 0;
};

// A held process operation: the answer token of the record goes back with the acting PID (0x222094).
class DriverResponse : public Response {
public:
    DriverResponse(DeviceControl& device, uint32_t allowAnswer, uint32_t denyAnswer, uint32_t pid)
        : m_device(device), m_allowAnswer(allowAnswer), m_denyAnswer(denyAnswer), m_pid(pid) {}

    bool allow() override;
    bool deny() override;

    uint32_t allowAnswer() const { return m_allowAnswer; }
    uint32_t denyAnswer() const { return m_denyAnswer; }
    uint32_t pid() const { return m_pid; }

private:
    DeviceControl& m_device;
    uint32_t m_allowAnswer;
    uint32_t m_denyAnswer;
    uint32_t m_pid;
};

// A process start held because the program was not seen in training (0x2220A4 with 1 or 0).
class InformExecResponse : public Response {
public:
    InformExecResponse(DeviceControl& device, uint32_t processId)
        : m_device(device), m_processId(processId) {}

    bool allow() override;
    bool deny() override;

    uint32_t processId() const { return m_processId; }

private:
    DeviceControl& m_device;
    uint32_t m_processId;
};

} // namespace hv
