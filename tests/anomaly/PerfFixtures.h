#pragma once

// A performance check fed like the sampling thread feeds it, with a clock the test sets.

#include "anomaly/PerfCheck.h"

#include <cstdint>
#include <string>

namespace hv::test {

inline constexpr int64_t kPerfNow = 1'700'000'000;
// One sampling pass apart, in the 100 ns units of the raw time stamp.
inline constexpr uint32_t kPassTicks = 150'000'000;

struct PerfMachine {
    PerfMachine() {
        settings.m_clock = [this] { return now; };
    }
    PerfMachine(const PerfMachine&) = delete;
    PerfMachine& operator=(const PerfMachine&) = delete;

    int64_t now = kPerfNow;
    PerfSettings settings;
};

// The raw counters of one process, advanced one pass at a time.
struct PerfFeeder {
    explicit PerfFeeder(CPerfCheck& fed, uint32_t id = 100, uint32_t cpu = 5'000, uint32_t stamp = 1'000'000)
        : check(fed), pid(id), processorTime(cpu), timeStamp(stamp) {}

    CPerfCheck& check;
    uint32_t pid;
    uint32_t processorTime;
    uint32_t timeStamp;

    // One pass in which the process used `percent` of one processor and had `threads` threads. The
    // percentage must be a multiple of 1/1,500,000 for the sample to come out exact.
    bool pass(double percent, uint32_t threads, std::string& text) {
        processorTime += static_cast<uint32_t>(percent / 100.0 * kPassTicks);
        timeStamp += kPassTicks;
        return check.UpdateSample(pid, processorTime, timeStamp, threads, text);
    }
    bool pass(double percent, uint32_t threads) {
        std::string text;
        return pass(percent, threads, text);
    }
    // The first sample of the process, which only records the counters.
    bool start() { return check.UpdateSample(pid, processorTime, timeStamp, 1, scratch); }

    std::string scratch;
};

// Moves a check out of training: it started long before the clock's time.
inline void endTraining(CPerfCheck& check) {
    check.m_trainingStart = kPerfNow - 365 * 86400;
}

// A baseline that no value departs from.
inline void unreachableBaseline(CPerfCheck& check) {
    for (auto& window : check.m_normal) {
        window.fill(1e12);
    }
    for (auto& window : check.m_peak) {
        window.fill(1e12);
    }
}

} // namespace hv::test
