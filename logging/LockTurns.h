#pragma once

// Turns at the log database's write lock between the callers that write rows and the thread that
// removes old rows, so that neither holds the other off. A plain mutex lets whoever runs take it
// again at once: a caller writing rows in a flood would keep the removal out for as long as the flood
// lasts (and the log would grow past its bound), and a removal with much to do would keep rows out
// past their wait. Here a removal batch that waits for the lock goes before writers that come after
// it, and after each batch a writer that was waiting goes before the next batch.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace hv {

class LockTurns {
public:
    using Clock = std::chrono::steady_clock;

    // A writer about to wait for the lock steps aside while a batch waits for it; false when the
    // deadline passed first. Either way writerLeaves() follows.
    bool writerArrives(Clock::time_point deadline);
    // The writer has the lock, or gave up waiting for it.
    void writerLeaves();

    // The removal thread about to wait for the lock lets a writer that waited since the last batch
    // go first; false once stopped.
    bool batchArrives();
    // The batch has the lock.
    void batchHasLock();

    // Ends every wait of batchArrives; restart() allows batches again.
    void stop();
    void restart();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint32_t m_writersWaiting = 0;
    uint64_t m_writersServed = 0;
    uint64_t m_servedAtLastBatch = 0;
    bool m_batchWaiting = false;
    bool m_stopped = false;
};

} // namespace hv
