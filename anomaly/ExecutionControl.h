#pragma once

// Execution control over running processes, applied on the user-interface thread to each pass of the
// sampling thread: while "DetectUnknown" is 1, a process whose executable is blocked in the execution
// list is ended, and during the process training period every executable seen running that the list
// does not hold yet is added to it as allowed and the list saved.

#include "anomaly/PerfSampler.h"
#include "inspection/Permissions.h"

#include <cstdint>
#include <functional>
#include <span>

namespace hv {

struct ExecutionControlHooks {
    // Whether the process training period runs (AppSettings::processTrainingRunning).
    std::function<bool()> inProcessTraining;
    // Ends a process; expected to refuse the critical system processes (CDSManager::EndProcess).
    std::function<bool(uint32_t pid)> endProcess;
};

// What one application of the list did, for the caller's trace.
struct ExecutionControlOutcome {
    uint32_t ended = 0;
    uint32_t learned = 0;
    bool saved = false;
};

class CExecutionControl {
public:
    CExecutionControl(CPermissionTable& table, ExecutionControlHooks hooks);

    // Nothing happens without a permission block or while "DetectUnknown" is not 1. PIDs 0 to 4 are
    // never ended or learned, whatever the caller passes.
    ExecutionControlOutcome Apply(std::span<const SampledProcess> processes);

private:
    CPermissionTable& m_table;
    ExecutionControlHooks m_hooks;
};

} // namespace hv
