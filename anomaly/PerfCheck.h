#pragma once

// The performance check of one watched application: the sample rings of its processes, fed every
// 15 seconds by the sampling thread, and the learned baseline of processor use and thread count over
// three sliding windows of 1, 5 and 15 minutes (4, 20 and 60 samples).
//
// During the training period every full window of a sample is folded into the baseline; afterwards a
// window whose mean departs from the baseline by more than the threshold allows is reported with the
// text of that window and series.

#include "settings/GeneralSettings.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hv {

inline constexpr uint32_t kPerfRingSize = 60;
inline constexpr uint32_t kPerfWindows = 4;     // 1, 5 and 15 minutes, and one reserved that stays 0
inline constexpr uint32_t kPerfUsedWindows = 3; // the windows that are filled and compared
inline constexpr uint32_t kPerfSeries = 2;      // 0 processor percentage, 1 thread count
inline constexpr std::array<uint32_t, kPerfUsedWindows> kPerfWindowLength = {4, 20, 60};
// The text of a departure is string kPerfTextBase + 10 * window + series.
inline constexpr uint32_t kPerfTextBase = 3100;

// The three general settings the checks follow, as the user-interface thread last set them, and the
// clock that starts a training period. The values are atomic because the sampling thread reads them
// while the settings pages may change them.
struct PerfSettings {
    std::atomic<uint32_t> m_perfDetection{1};
    std::atomic<uint32_t> m_perfTraining{7};   // whole days
    std::atomic<uint32_t> m_perfThreshold{60}; // per cent
    Clock m_clock = systemTime;
};

// The ring of the last 60 samples of one process of a check.
struct ProcessPerfInfo {
    // Elements 0 to 59 hold the processor percentage, 60 to 119 the thread count, at the same position.
    std::array<double, kPerfRingSize * kPerfSeries> m_samples{};
    uint32_t m_position = 0; // where the next sample goes
    uint32_t m_prevProcessorTime = 0;
    uint32_t m_prevTimeStamp = 0;
    // Whether the raw counters of an earlier call are held. The time stamp alone cannot say so: its low
    // 32 bits pass through 0 like any other value.
    bool m_hasPrevious = false;
    // Set once the ring has held enough samples for the window; never cleared.
    std::array<uint32_t, kPerfWindows> m_full{};
    uint32_t m_seen = 0; // set by every update, cleared by the stale-ring sweep

    // The mean of the last `count` samples of a series, ending at `end` and going backwards around
    // the ring.
    double WindowMean(uint32_t series, uint32_t end, uint32_t count) const;
};

using CMapPIDPerfInfo = std::unordered_map<uint32_t, ProcessPerfInfo>;

// The product's own programs, which are never watched: "Orvik", "HV6", "Tumbel" and the controller
// "halvane", with or without their ".exe" (case ignored).
bool isOwnPerfProgram(std::string_view name);

// True when x - (normal + (1 + threshold / 100) * (peak - normal)) > 1.
bool IsAnomalous(double x, double normal, double peak, uint32_t threshold);

class CPerfCheck {
public:
    CPerfCheck(std::string name, const PerfSettings& settings);

    // Adds one sample of the process. Returns true, with `text` holding the last departure found in
    // the order 1, 5, 15 minutes and processor before threads, when monitoring finds one; `text` is
    // left alone otherwise. Only the first sample of a new PID allocates.
    bool UpdateSample(uint32_t pid, uint32_t processorTime, uint32_t timeStamp, uint32_t threadCount,
                      std::string& text);

    // True while the training start is 0 or in the future, or fewer whole days than "PerfTraining"
    // have passed since it.
    bool IsTraining() const;

    // Folds the whole ring of the process into the baseline, each position as the end of every full
    // window, whatever the training state and the detector switch. False when there is no such ring.
    bool FoldIntoBaseline(uint32_t pid);

    // Deletes the rings not updated since the last sweep and clears the seen flag of the others.
    void DropStaleRings();

    const CMapPIDPerfInfo& Rings() const { return m_pidMap; }

    std::string m_name;
    int64_t m_trainingStart = 0; // seconds since 1970; 0 until the first training sample
    std::array<uint32_t, kPerfWindows> m_windowCount{};
    // [window][series]
    std::array<std::array<double, kPerfSeries>, kPerfWindows> m_normal{};
    std::array<std::array<double, kPerfSeries>, kPerfWindows> m_peak{};

private:
    // Folds both series of one window ending at `end` into the baseline and counts the update.
    void LearnWindow(const ProcessPerfInfo& ring, uint32_t window, uint32_t end);
    void LearnFullWindows(const ProcessPerfInfo& ring, uint32_t end);
    bool CheckFullWindows(const ProcessPerfInfo& ring, std::string& text) const;

    const PerfSettings* m_settings;
    CMapPIDPerfInfo m_pidMap;
};

} // namespace hv
