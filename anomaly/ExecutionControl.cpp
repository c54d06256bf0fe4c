/*
 * Enforces the execution list on one pass of sampled processes. Apply looks each path up in the
 * shared permission table, ends a blocked process through the hook or, in training, stores an
 * unknown path as allowed, and saves at most once, after the loop.
 */
#include "anomaly/ExecutionControl.h"

#include <utility>

namespace hv {

namespace {

bool isBlockedFlag(uint8_t flag) {
    return flag == kExecBlocked || flag == kExecBlockedThisRun;
}

} // namespace

CExecutionControl::CExecutionControl(CPermissionTable& table, ExecutionControlHooks hooks)
    : m_table(table), m_hooks(std::move(hooks)) {}

ExecutionControlOutcome CExecutionControl::Apply(std::span<const SampledProcess> processes) {
    ExecutionControlOutcome outcome;
    const PermissionBlock* block = m_table.Block();
    if (!block || block->detectUnknown() != 1)
        return outcome;
    // Asked once: a pass is one moment, and the answer must not change halfway through the list.
    const bool training = m_hooks.inProcessTraining && m_hooks.inProcessTraining();
    for (const SampledProcess& process : processes) {
        if (process.pid <= kLastSystemPid || process.path.empty())
            continue;
        if (const std::optional<size_t> entry = m_table.FindExecEntry(process.path)) {
            // A missing endProcess hook, or one that returns false, leaves the process uncounted.
            if (isBlockedFlag(block->execFlag(*entry)) && m_hooks.endProcess &&
                m_hooks.endProcess(process.pid))
                ++outcome.ended;
        } else if (training && m_table.SetExecFlag(process.path, kExecAllowed)) {
            ++outcome.learned;
        }
    }
    // With nothing learned, saved stays false too, so it tells of a failed save only when learned
    // is above 0.
    if (outcome.learned > 0)
        outcome.saved = m_table.SavePermissions(true);
    return outcome;
}

} // namespace hv
