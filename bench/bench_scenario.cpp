// Parsing a scenario of N process lines (10,000 and 100,000), as a generated scenario of a large
// machine has them: every declaration is checked against those before it. The counter `ns_per_line`
// is the time per line; `x_smaller_ratio` (100,000 only) is its time per line over the 10,000 run's,
// which stays near 1 while the parse grows linearly with the lines.

#include "sim/Scenario.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <string>

namespace {

std::string processLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "process " + std::to_string(10 + i) + " 4 \"C:\\Apps\\p" + std::to_string(i) + ".exe\"\n";
    return text;
}

// The time per line of each size measured so far in this run.
std::map<int64_t, double>& nsPerLine() {
    static std::map<int64_t, double> measured;
    return measured;
}

void BM_ParseScenario(benchmark::State& state) {
    const int64_t lines = state.range(0);
    const std::string text = processLines(int(lines));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const hv::sim::ScenarioParseResult parsed = hv::sim::parseScenario(text, "bench.scn");
        if (!parsed.errors.empty() || int64_t(parsed.scenario.processes.size()) != lines)
            state.SkipWithError("the scenario did not parse");
        benchmark::DoNotOptimize(parsed);
    }
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    const double perLine = elapsed.count() / double(state.iterations()) / double(lines);
    nsPerLine()[lines] = perLine;
    state.counters["ns_per_line"] = perLine;
    if (lines > 10000 && nsPerLine().count(10000))
        state.counters["x_smaller_ratio"] = perLine / nsPerLine()[10000];
}

} // namespace

BENCHMARK(BM_ParseScenario)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
