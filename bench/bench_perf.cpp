// One sampling pass of the performance checks.
//
// BM_SamplingPass: 1,000 processes, ten each of 100 watched applications, each given one sample
// through the check list (name lookup, ring update, training of every full window) followed by the
// stale-ring sweep, with the rings already full. x_bare_loop is against a loop that only turns the
// same raw counters into percentages in a flat array. allocs_per_pass counts the heap allocations of
// one pass after the first, which must stay 0: only a new PID allocates its ring.

#include "anomaly/PerfCheckList.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<uint64_t> g_allocations{0};

} // namespace

// The replacements stay out of line: inlined into their callers, the compiler would pair the
// malloc and free inside them with the new and delete expressions and warn about a mismatch.
__attribute__((noinline)) void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr int kApps = 100;
constexpr int kProcessesPerApp = 10;
constexpr int kProcesses = kApps * kProcessesPerApp;
constexpr uint32_t kPassTicks = 150'000'000;

struct Counters {
    std::string name;
    uint32_t pid;
    uint32_t processorTime;
    uint32_t timeStamp;
    uint32_t threads;
};

// The raw counters of 1,000 processes, each pass a little further on.
class Machine {
public:
    Machine() {
        for (int i = 0; i < kProcesses; ++i) {
            m_processes.push_back(
                {"app" + std::to_string(i % kApps), uint32_t(1000 + i), 0, 1, uint32_t(4 + i % 7)});
        }
    }
    void advance() {
        for (Counters& c : m_processes) {
            c.timeStamp += kPassTicks;
            c.processorTime += (c.pid * 7919u) % kPassTicks / 10;
        }
    }
    const std::vector<Counters>& processes() const { return m_processes; }

private:
    std::vector<Counters> m_processes;
};

// Keeps the baseline file in a scratch folder, away from the user's files.
class ScratchFolder {
public:
    ScratchFolder() {
        m_path = (std::filesystem::temp_directory_path() / ("hv-bench-perf-" + std::to_string(::getpid())))
                     .string();
        std::filesystem::create_directories(m_path);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string file(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void samplingPass(hv::CPerfCheckList& list, const Machine& machine, std::string& name, std::string& text) {
    for (const Counters& c : machine.processes()) {
        name.assign(c.name);
        benchmark::DoNotOptimize(
            list.UpdateSample(name, c.pid, c.processorTime, c.timeStamp, c.threads, text));
    }
    list.DropStaleRings();
}

// Seconds per pass of the bare loop: the percentage of every process stored in a flat array.
double bareLoopSeconds(Machine& machine) {
    std::vector<uint32_t> prevCpu(kProcesses), prevStamp(kProcesses);
    std::vector<double> samples(kProcesses);
    constexpr int kRounds = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
        machine.advance();
        const auto& processes = machine.processes();
        for (size_t i = 0; i < processes.size(); ++i) {
            const Counters& c = processes[i];
            samples[i] = double(c.processorTime - prevCpu[i]) * 100.0 / double(c.timeStamp - prevStamp[i]);
            prevCpu[i] = c.processorTime;
            prevStamp[i] = c.timeStamp;
        }
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

void BM_SamplingPass(benchmark::State& state) {
    ScratchFolder scratch;
    hv::PerfSettings settings;
    hv::CPerfCheckList list(settings, scratch.file("perfbsec.dat"));
    hv::PerfWatchSources sources;
    for (int app = 0; app < kApps; ++app) {
        sources.ruleBase.push_back("C:\\Apps\\app" + std::to_string(app) + ".exe");
    }
    list.SyncCheckList(sources);

    Machine machine;
    std::string name;
    std::string text;
    name.reserve(64);
    // Fill every ring so that all three windows are learned in each measured pass.
    for (int pass = 0; pass <= int(hv::kPerfRingSize); ++pass) {
        machine.advance();
        samplingPass(list, machine, name, text);
    }

    uint64_t allocations = 0;
    double spent = 0;
    for (auto _ : state) {
        machine.advance();
        const uint64_t before = g_allocations.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        samplingPass(list, machine, name, text);
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    Machine bare;
    const double baseline = bareLoopSeconds(bare);
    state.SetItemsProcessed(state.iterations() * kProcesses);
    state.counters["x_bare_loop"] = spent / double(state.iterations()) / baseline;
    state.counters["allocs_per_pass"] = double(allocations) / double(state.iterations());
}

} // namespace

BENCHMARK(BM_SamplingPass)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

BENCHMARK_MAIN();
