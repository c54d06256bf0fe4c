// The baseline file lies in the data folder, where anything may have written it: any bytes must read
// safely, and the checks kept from it, damaged or not, must be written back in a form that reads as the
// same list.

#include "anomaly/PerfArchive.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static hv::PerfSettings settings;
    static const int64_t limit = hv::perfTimeLimit();
    const hv::PerfBaselineRead read = hv::decodePerfBaselines(std::span(data, size), settings, limit);
    const auto& checks = read.checks;
    check(checks.size() <= read.announced);
    check(read.damaged || read.dropped() == 0);
    // A record is never smaller than its fixed fields, so the checks kept cannot be more than the
    // input holds.
    check(checks.size() * 149 <= size);
    const std::vector<uint8_t> written = hv::encodePerfBaselines(checks);
    const hv::PerfBaselineRead again = hv::decodePerfBaselines(written, settings, limit);
    check(!again.damaged && again.checks.size() == checks.size());
    for (size_t i = 0; i < checks.size(); ++i) {
        const hv::CPerfCheck& a = *checks[i];
        const hv::CPerfCheck& b = *again.checks[i];
        check(a.m_name == b.m_name && a.m_trainingStart == b.m_trainingStart);
        check(a.m_trainingStart < limit);
        check(a.m_windowCount == b.m_windowCount);
        // Compared bit for bit: what was kept must come back exactly; no value kept is a NaN.
        check(std::memcmp(a.m_normal.data(), b.m_normal.data(), sizeof a.m_normal) == 0);
        check(std::memcmp(a.m_peak.data(), b.m_peak.data(), sizeof a.m_peak) == 0);
    }
    check(hv::encodePerfBaselines(again.checks) == written);
    return 0;
}
