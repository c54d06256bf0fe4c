// Lookups and writes in a full permission table of 2,048 entries, against a bare loop that compares
// the same lower-case path with 2,048 strings in a vector. The last entry is the one looked up, so
// every call walks the whole list. Each benchmark reports its time as a multiple of the bare loop
// measured in the same run ("x_bare_loop").

#include "driver/DeviceControl.h"
#include "inspection/Permissions.h"
#include "platform/AsciiCase.h"
#include "platform/Registry.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr size_t kEntries = hv::kMaxPermissionEntries;

class NoDevice : public hv::DeviceControl {
public:
    std::optional<hv::ReplyFrame> call(uint32_t, std::span<const uint8_t>, uint32_t, int) override {
        return std::nullopt;
    }
};

std::string entryPath(size_t i) {
    return "C:\\Program Files\\Vendor " + std::to_string(i) + "\\Application.exe";
}

// The bare loop: the lookup done with no block at all.
size_t bareLookup(const std::vector<std::string>& keys, const std::string& path) {
    const std::string lower = hv::toLowerAscii(path);
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == lower)
            return i;
    }
    return keys.size();
}

double bareLoopSeconds(const std::vector<std::string>& keys, const std::string& path) {
    constexpr int kRounds = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i)
        benchmark::DoNotOptimize(bareLookup(keys, path));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

struct FullTable {
    FullTable() : reg(hv::makeMemoryRegistry()) {
        hv::PermissionSources sources;
        sources.iniPath = "/nonexistent/dhv.ini";
        sources.ownPath = entryPath(0);
        table = std::make_unique<hv::CPermissionTable>(*reg, device, sources);
        table->CreatePermissionBlock();
        for (size_t i = 0; i < kEntries; ++i) {
            table->SetPermission(entryPath(i), 4, hv::kPermAsk);
            keys.push_back(hv::toLowerAscii(entryPath(i)));
        }
    }
    std::unique_ptr<hv::Registry> reg;
    NoDevice device;
    std::unique_ptr<hv::CPermissionTable> table;
    std::vector<std::string> keys;
};

FullTable& fullTable() {
    static FullTable table;
    return table;
}

void reportAgainstBareLoop(benchmark::State& state, double seconds) {
    FullTable& t = fullTable();
    const double bare = bareLoopSeconds(t.keys, entryPath(kEntries - 1));
    state.counters["x_bare_loop"] = bare > 0 ? (seconds / double(state.iterations())) / bare : 0;
}

void BM_BareLoop(benchmark::State& state) {
    FullTable& t = fullTable();
    const std::string path = entryPath(kEntries - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(bareLookup(t.keys, path));
}

void BM_FindPermissionEntry(benchmark::State& state) {
    FullTable& t = fullTable();
    const std::string path = entryPath(kEntries - 1);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(t.table->FindPermissionEntry(path));
    reportAgainstBareLoop(state,
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void BM_SetPermission(benchmark::State& state) {
    FullTable& t = fullTable();
    const std::string path = entryPath(kEntries - 1);
    uint8_t value = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(t.table->SetPermission(path, 13, value ^= 1));
    reportAgainstBareLoop(state,
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

BENCHMARK(BM_BareLoop);
BENCHMARK(BM_FindPermissionEntry);
BENCHMARK(BM_SetPermission);

} // namespace

BENCHMARK_MAIN();
