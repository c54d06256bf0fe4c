#include "anomaly/PerfSampler.h"

#include <string_view>
#include <utility>

namespace hv {

namespace {

uint64_t steadyTimeStamp() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

// The counter instance name of a process: the file name of its image. Every process of a program
// carries the same name, so all of them feed the program's check, each with its own ring.
void instanceNameOf(std::string_view path, std::string& name) {
    const size_t slash = path.find_last_of('\\');
    name.assign(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

CPerfSampler::CPerfSampler(HostServices& host, CPerfCheckList& checks, Post post, PassHandler onPass)
    : m_timeStamp(steadyTimeStamp), m_host(host), m_checks(checks), m_post(std::move(post)),
      m_onPass(std::move(onPass)) {}

CPerfSampler::~CPerfSampler() {
    Stop();
}

void CPerfSampler::Start() {
    std::lock_guard lock(m_stateLock);
    if (m_thread.joinable())
        return;
    m_stop = false;
    m_thread = std::thread([this] { ThreadMain(); });
}

void CPerfSampler::Stop() {
    {
        std::lock_guard lock(m_stateLock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool CPerfSampler::Stopping() {
    std::lock_guard lock(m_stateLock);
    return m_stop;
}

bool CPerfSampler::WaitOrStop(std::chrono::milliseconds period) {
    std::unique_lock lock(m_stateLock);
    return m_wake.wait_for(lock, period, [this] { return m_stop; });
}

void CPerfSampler::ThreadMain() {
    while (!Stopping()) {
        const bool sampled = RunPass();
        if (WaitOrStop(sampled ? m_timing.pass : m_timing.restart))
            return;
    }
}

bool CPerfSampler::RunPass() {
    const std::optional<std::vector<HostProcess>> processes = m_host.processes();
    if (!processes || processes->empty())
        return false;
    // The controller's clock stands in only for a host that gives no time of its own: one time stamp
    // serves the whole pass then, as one refresh of the counters would.
    const uint64_t ownTimeStamp = m_timeStamp();
    PerfPassResult result;
    for (const HostProcess& process : *processes) {
        if (Stopping())
            break;
        const uint64_t timeStamp = process.sampleTime100ns != 0 ? process.sampleTime100ns : ownTimeStamp;
        Sample(process, static_cast<uint32_t>(timeStamp), result);
    }
    m_checks.DropStaleRings();
    if (m_post && m_onPass && (!result.processes.empty() || !result.departures.empty())) {
        m_post([handler = m_onPass, found = std::move(result)] { handler(found); });
    }
    return true;
}

void CPerfSampler::Sample(const HostProcess& process, uint32_t timeStamp, PerfPassResult& result) {
    if (process.pid > kLastSystemPid && !process.imagePath.empty())
        result.processes.push_back({process.pid, process.imagePath});
    instanceNameOf(process.imagePath, m_instanceName);
    if (m_instanceName.empty())
        return;
    const CPerfCheck* check = nullptr;
    // The raw counters are 32 bits wide; the checks handle their wrap.
    const auto processorTime = static_cast<uint32_t>(process.cpuTime100ns);
    if (m_checks.UpdateSample(m_instanceName, process.pid, processorTime, timeStamp, process.threadCount,
                              m_text, &check)) {
        result.departures.push_back({process.pid, process.imagePath, m_instanceName, m_text, check});
    }
}

} // namespace hv
