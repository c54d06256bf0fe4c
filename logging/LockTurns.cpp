/*
 * Orders callers by counters and flags under its own mutex; they take the database lock
 * themselves. After batchArrives returns true, batchHasLock or stop must follow, or arriving
 * writers wait out their deadlines.
 */
#include "logging/LockTurns.h"

namespace hv {

bool LockTurns::writerArrives(Clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    ++m_writersWaiting;
    return m_changed.wait_until(lock, deadline, [this] { return !m_batchWaiting; });
}

void LockTurns::writerLeaves() {
    {
        std::lock_guard lock(m_mutex);
        --m_writersWaiting;
        ++m_writersServed;
    }
    m_changed.notify_all();
}

bool LockTurns::batchArrives() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] {
        // With 5 served at the last batch and a writer waiting, this holds until the count is 6.
        return m_stopped || m_writersWaiting == 0 || m_writersServed != m_servedAtLastBatch;
    });
    if (m_stopped)
        return false;
    m_batchWaiting = true;
    return true;
}

void LockTurns::batchHasLock() {
    {
        std::lock_guard lock(m_mutex);
        m_batchWaiting = false;
        m_servedAtLastBatch = m_writersServed;
    }
    m_changed.notify_all();
}

void LockTurns::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        // Releases writers still stepping aside for a batch.
        m_batchWaiting = false;
    }
    m_changed.notify_all();
}

void LockTurns::restart() {
    std::lock_guard lock(m_mutex);
    m_stopped = false;
}

} // namespace hv
