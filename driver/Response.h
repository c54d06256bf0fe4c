#pragma once

// Verdicts on operations the driver holds. Whoever holds the alert for an operation owns its
// verdict object and sends allow or deny through it once; an object dropped without a verdict leaves
// the operation held until the driver gives up on it. A driver that restarted holds none of the
// operations of the one before it: a verdict made for those is dropped, with a trace line, instead of
// reaching the new driver, where its PID and token could name another operation.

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
    DriverResponse(DeviceControl& device, uint32_t allowAnswer, uint32_t denyAnswer, uint32_t pid);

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
    uint64_t m_connection; // the device's connection the operation was held on
};

// A process start held because the program was not seen in training (0x2220A4 with 1 or 0).
class InformExecResponse : public Response {
public:
    InformExecResponse(DeviceControl& device, uint32_t processId);

    bool allow() override;
    bool deny() override;

    uint32_t processId() const { return m_processId; }

private:
    DeviceControl& m_device;
    uint32_t m_processId;
    uint64_t m_connection;
};

} // namespace hv
