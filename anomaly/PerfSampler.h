#pragma once

// The sampling thread: every pass it reads the counters of every running process from the host, feeds
// the performance checks, and hands what the user-interface thread has to act on (the processes for
// execution control and the departures for the performance alert) over to that thread. It never
// touches the rule base or the permission table itself.
//
// A pass runs every 15 seconds while the host answers. When the host cannot be asked, or answers
// with no process at all, the thread waits 30 seconds and tries again. Both periods are members so
// that tests can run them in milliseconds.

#include "anomaly/PerfCheckList.h"
#include "platform/HostServices.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hv {

// PIDs up to this one belong to the system itself and are never ended or learned.
inline constexpr uint32_t kLastSystemPid = 4;

// A running process as execution control sees it.
struct SampledProcess {
    uint32_t pid = 0;
    std::string path; // Windows form
};

// A departure one check reported for one process.
struct PerfDeparture {
    uint32_t pid = 0;
    std::string path;         // Windows form; empty when the host did not know it
    std::string instanceName; // the counter instance name the check was found by
    std::string text;         // the check's description of the departure
    const CPerfCheck* check = nullptr;
};

// What one pass found, for the user-interface thread.
struct PerfPassResult {
    // Every process above PID 4 with a known image path, in the host's order.
    std::vector<SampledProcess> processes;
    std::vector<PerfDeparture> departures;
};

struct PerfSamplerTiming {
    std::chrono::milliseconds pass{15000};
    std::chrono::milliseconds restart{30000};
};

class CPerfSampler {
public:
    // Runs a callback on the user-interface thread (EventLoop::post).
    using Post = std::function<void(std::function<void()>)>;
    // Receives each pass's findings on the user-interface thread.
    using PassHandler = std::function<void(const PerfPassResult&)>;
    // The sample time in 100 ns units; only its differences matter. A process's CPU time is divided by
    // the time the host gives with it (the host counts both on its own clock, which need not be the
    // controller's); this source serves only hosts that give none.
    using TimeStampSource = std::function<uint64_t()>;

    CPerfSampler(HostServices& host, CPerfCheckList& checks, Post post, PassHandler onPass);
    ~CPerfSampler(); // stops the thread
    CPerfSampler(const CPerfSampler&) = delete;
    CPerfSampler& operator=(const CPerfSampler&) = delete;

    // Starts the thread; a second call while it runs does nothing.
    void Start();
    // Asks the thread to end, wakes it from its wait and joins it. The pass in progress skips its
    // remaining processes.
    void Stop();

    // One pass on the calling thread: samples every process, sweeps stale rings and posts the
    // findings. False, with nothing fed or posted, when the host could not be asked or listed no
    // process.
    bool RunPass();

    PerfSamplerTiming m_timing;
    TimeStampSource m_timeStamp;

private:
    void ThreadMain();
    // Waits for the period or a stop; true when stopped.
    bool WaitOrStop(std::chrono::milliseconds period);
    bool Stopping();
    void Sample(const HostProcess& process, uint32_t timeStamp, PerfPassResult& result);

    HostServices& m_host;
    CPerfCheckList& m_checks;
    Post m_post;
    PassHandler m_onPass;

    std::mutex m_stateLock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;

    // Reused by every pass so that a pass allocates nothing per process for names.
    std::string m_instanceName;
    std::string m_text;
};

} // namespace hv
