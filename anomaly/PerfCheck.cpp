/*
 * Learns what processor load and thread count are normal for one program and reports departures
 * from it. UpdateSample puts each sample into the ring of its process; the means over the last 4,
 * 20 and 60 samples then either feed the baseline, while training runs, or are compared with it.
 * The baseline is shared by all process ids of the check, the rings are not. DropStaleRings relies
 * on the mark UpdateSample sets, so it belongs after a full round of samples.
 */
#include "anomaly/PerfCheck.h"

#include "platform/AsciiCase.h"
#include "platform/StringTable.h"

#include <algorithm>
#include <limits>

namespace hv {

namespace {

// Window position at which the ring first holds enough samples for window 0, 1 and 2.
constexpr std::array<uint32_t, kPerfUsedWindows> kWindowOpensAt = {3, 19, 59};

// A counter difference across a wrap of the 32-bit raw value is still the small positive distance.
uint32_t counterDelta(uint32_t now, uint32_t before) {
    // For example, from 0xFFFFFFF0 to 0x10 the unsigned difference is 0x20, or 32.
    return now - before;
}

// A count held in a file may already stand at the top; it stays there instead of wrapping to 0,
// which would make the next update replace the whole baseline.
uint32_t nextCount(uint32_t count) {
    return count == std::numeric_limits<uint32_t>::max() ? count : count + 1;
}

} // namespace

double ProcessPerfInfo::WindowMean(uint32_t series, uint32_t end, uint32_t count) const {
    const size_t base = static_cast<size_t>(series) * kPerfRingSize;
    double sum = 0.0;
    for (uint32_t k = 0; k < count; ++k) {
        // Walks back from end, the newest sample. The ring size is added before k is taken off so
        // that the unsigned index cannot wrap below zero; count may therefore not exceed the ring
        // size, and must not be 0 for the division below.
        sum += m_samples[base + (end + kPerfRingSize - k) % kPerfRingSize];
    }
    return sum / count;
}

bool isOwnPerfProgram(std::string_view name) {
    // "halvane" is the controller's own file on this host, a native program without an extension.
    static constexpr std::string_view kOwn[] = {"Orvik", "HV6", "Tumbel", "halvane"};
    for (std::string_view own : kOwn) {
        if (equalsIgnoreCase(name, own)) {
            return true;
        }
        // The length test comes first, so both substr calls stay in range: "HV6.exe" has 7
        // characters, 3 + 4.
        if (name.size() == own.size() + 4 && equalsIgnoreCase(name.substr(0, own.size()), own) &&
            equalsIgnoreCase(name.substr(own.size()), ".exe")) {
            return true;
        }
    }
    return false;
}

bool IsAnomalous(double x, double normal, double peak, uint32_t threshold) {
    const double factor = 1.0 + static_cast<double>(threshold) / 100.0;
    // With normal 10, peak 20 and threshold 50 the limit is 10 + 1.5 * 10 = 25. A mean of 26 still
    // passes and 26.5 departs; the margin of 1.0 matters most when normal and peak are nearly
    // equal.
    return x - (normal + factor * (peak - normal)) > 1.0;
}

CPerfCheck::CPerfCheck(std::string name, const PerfSettings& settings)
    : m_name(std::move(name)), m_settings(&settings) {}

bool CPerfCheck::IsTraining() const {
    if (m_trainingStart == 0) {
        return true;
    }
    const int64_t now = m_settings->m_clock();
    // A start in the future, as after the clock was set back, counts as training.
    if (m_trainingStart > now) {
        return true;
    }
    int64_t elapsed = 0;
    if (__builtin_sub_overflow(now, m_trainingStart, &elapsed)) {
        return false; // a start that far in the past ended training long ago
    }
    // Whole days are compared: with 7 training days, 6 days and 23 hours still train and exactly 7
    // days do not.
    return elapsed / kSecondsPerDay < static_cast<int64_t>(m_settings->m_perfTraining.load());
}

void CPerfCheck::LearnWindow(const ProcessPerfInfo& ring, uint32_t window, uint32_t end) {
    // Taken once before the loop and raised once after it, so all series are weighted by the same
    // count.
    const double count = m_windowCount[window];
    for (uint32_t series = 0; series < kPerfSeries; ++series) {
        const double x = ring.WindowMean(series, end, kPerfWindowLength[window]);
        double& normal = m_normal[window][series];
        // Running mean: normal 10 after 4 windows and a new mean of 20 give (20 + 40) / 5 = 12. At
        // count 0 the new mean replaces the old value.
        normal = (x + normal * count) / (count + 1.0);
        m_peak[window][series] = std::max(m_peak[window][series], x);
    }
    m_windowCount[window] = nextCount(m_windowCount[window]);
}

void CPerfCheck::LearnFullWindows(const ProcessPerfInfo& ring, uint32_t end) {
    for (uint32_t window = 0; window < kPerfUsedWindows; ++window) {
        if (ring.m_full[window] != 0) {
            LearnWindow(ring, window, end);
        }
    }
}

bool CPerfCheck::CheckFullWindows(const ProcessPerfInfo& ring, std::string& text) const {
    const uint32_t threshold = m_settings->m_perfThreshold.load();
    bool departed = false;
    for (uint32_t window = 0; window < kPerfUsedWindows; ++window) {
        if (ring.m_full[window] == 0) {
            continue;
        }
        for (uint32_t series = 0; series < kPerfSeries; ++series) {
            const double x = ring.WindowMean(series, ring.m_position, kPerfWindowLength[window]);
            const double normal = m_normal[window][series];
            const double peak = m_peak[window][series];
            if (IsAnomalous(x, normal, peak, threshold)) {
                departed = true;
                // A later departure replaces the text: the alert tells the longest window that departs.
                text = formatString(kPerfTextBase + 10 * window + series, {x, normal, peak});
            }
        }
    }
    return departed;
}

bool CPerfCheck::UpdateSample(uint32_t pid, uint32_t processorTime, uint32_t timeStamp, uint32_t threadCount,
                              std::string& text) {
    if (isOwnPerfProgram(m_name)) {
        return false;
    }
    ProcessPerfInfo& ring = m_pidMap[pid];
    // Marked before the early return below, so a process with a repeated time stamp keeps its
    // ring.
    ring.m_seen = 1;
    const bool stored = ring.m_hasPrevious;
    if (stored) {
        // No time has passed, so the division would be by zero; ring and previous values stay as
        // they are.
        if (timeStamp == ring.m_prevTimeStamp) {
            return false;
        }
        const double elapsed = counterDelta(timeStamp, ring.m_prevTimeStamp);
        const double busy = counterDelta(processorTime, ring.m_prevProcessorTime);
        // A busy difference of 50 over an elapsed 200 gives 25 percent.
        ring.m_samples[ring.m_position] = busy * 100.0 / elapsed;
        ring.m_samples[ring.m_position + kPerfRingSize] = threadCount;
    }
    for (uint32_t window = 0; window < kPerfUsedWindows; ++window) {
        // Positions count from 0, so position 3 holds the fourth sample. The flag stays set once
        // the ring goes round.
        if (ring.m_position == kWindowOpensAt[window]) {
            ring.m_full[window] = 1;
        }
    }
    bool departed = false;
    if (stored && m_settings->m_perfDetection.load() != 0) {
        // Training starts with the first stored sample while detection is on, not when the check
        // is made.
        if (m_trainingStart == 0) {
            m_trainingStart = m_settings->m_clock();
        }
        if (IsTraining()) {
            LearnFullWindows(ring, ring.m_position);
        } else {
            departed = CheckFullWindows(ring, text);
        }
    }
    if (stored) {
        // Moved only after learning or checking, which need the position of the newest sample.
        ring.m_position = (ring.m_position + 1) % kPerfRingSize;
    }
    ring.m_prevProcessorTime = processorTime;
    ring.m_prevTimeStamp = timeStamp;
    ring.m_hasPrevious = true;
    return departed;
}

bool CPerfCheck::FoldIntoBaseline(uint32_t pid) {
    const auto found = m_pidMap.find(pid);
    if (found == m_pidMap.end()) {
        return false;
    }
    // Takes each ring position once as the end of a window, so a single call weighs in the
    // baseline like many samples.
    for (uint32_t end = 0; end < kPerfRingSize; ++end) {
        LearnFullWindows(found->second, end);
    }
    return true;
}

void CPerfCheck::DropStaleRings() {
    // Erases first and clears the marks second, so a ring survives only if its process was sampled
    // since the previous call.
    std::erase_if(m_pidMap, [](const auto& entry) { return entry.second.m_seen == 0; });
    for (auto& [pid, ring] : m_pidMap) {
        ring.m_seen = 0;
    }
}

} // namespace hv
