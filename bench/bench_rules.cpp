// The rule base of 1,000 applications with 10 rules each: saving it, loading it, and finding
// applications in it. Save and load report their time as a multiple of the store doing the same
// raw work in the same run (writing or reading 1,000 values of the same size in one transaction);
// FindApp reports its time against an exact-case scan of the same keys.

#include "bench/BenchScratch.h"
#include "platform/AsciiCase.h"
#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "rules/RuleKeys.h"
#include "rules/RuleStore.h"
#include "rules/StoredRule.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// The scratch folder also holds this process's settings, data and drive C:.
struct Scratch : hv::bench::BenchScratch {
    Scratch() { isolateEnvironment(); }
};

constexpr int kApps = 1000;
constexpr int kRulesPerApp = 10;
constexpr int kBaselineRounds = 3;
constexpr const char* kRawKey = "Software\\Bench\\Raw";

std::string appKey(int i) {
    return "C:\\Program Files\\Vendor " + std::to_string(i) + "\\app" + std::to_string(i) + ".exe";
}

hv::CHVApps ruleBase() {
    hv::CHVApps apps;
    for (int i = 0; i < kApps; ++i) {
        hv::CHVApp* app = apps.AddNewApp(appKey(i));
        for (int r = 0; r < kRulesPerApp; ++r) {
            hv::CHVAppResource rule;
            rule.m_name = "Rule " + std::to_string(r) + " of application " + std::to_string(i);
            rule.m_protocol = r % 2 ? hv::kProtocolUdp : hv::kProtocolTcp;
            rule.m_localPortHigh = 0xFFFF;
            rule.m_remotePortLow = rule.m_remotePortHigh = static_cast<uint16_t>(1000 + r);
            rule.m_flags = hv::RF_ALLOW | hv::RF_OUTBOUND | hv::RF_LEVEL_LOW;
            app->AddRuleCopy(rule);
        }
    }
    return apps;
}

void rawWrite(hv::Registry& reg, const std::vector<uint8_t>& blob) {
    reg.transaction([&] {
        // The key may not be there yet: only the writes decide whether the transaction holds.
        (void)reg.deleteTree(hv::RegRoot::CurrentUser, kRawKey);
        bool ok = reg.createKey(hv::RegRoot::CurrentUser, kRawKey) == hv::RegStatus::Ok;
        for (int i = 0; i < kApps; ++i)
            ok = ok && reg.setValue(hv::RegRoot::CurrentUser, kRawKey, appKey(i), hv::RegType::Binary,
                                    blob) == hv::RegStatus::Ok;
        return ok;
    });
}

size_t rawRead(hv::Registry& reg) {
    size_t bytes = 0;
    std::string name;
    hv::RegValue value;
    for (uint32_t i = 0;
         reg.enumValue(hv::RegRoot::CurrentUser, kRawKey, i, name, &value) == hv::RegStatus::Ok; ++i)
        bytes += value.data.size();
    return bytes;
}

double secondsPerRound(int rounds, const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

std::vector<uint8_t> sampleBlob() {
    return std::vector<uint8_t>(kRulesPerApp * hv::kStoredRuleSize + 1, 0x11);
}

void BM_SaveRuleBase(benchmark::State& state) {
    Scratch scratch;
    auto reg = scratch.ok() ? hv::openSqliteRegistry(scratch.path() + "/store") : nullptr;
    if (!reg) {
        state.SkipWithError("cannot open the store");
        return;
    }
    const hv::CHVApps apps = ruleBase();
    const std::vector<uint8_t> blob = sampleBlob();
    const double baseline = secondsPerRound(kBaselineRounds, [&] { rawWrite(*reg, blob); });
    double spent = 0;
    for (auto _ : state)
        spent += secondsPerRound(1, [&] { hv::saveApps(*reg, apps, hv::kProductKey, hv::kApplicationsKey); });
    state.SetItemsProcessed(state.iterations() * kApps);
    state.counters["x_raw_store"] = spent / double(state.iterations()) / baseline;
}

void BM_LoadRuleBase(benchmark::State& state) {
    Scratch scratch;
    auto reg = scratch.ok() ? hv::openSqliteRegistry(scratch.path() + "/store") : nullptr;
    if (!reg) {
        state.SkipWithError("cannot open the store");
        return;
    }
    hv::saveApps(*reg, ruleBase(), hv::kProductKey, hv::kApplicationsKey);
    rawWrite(*reg, sampleBlob());
    hv::CHVApps loaded;
    // The first load records the file identities; the ones measured read them.
    hv::loadApps(*reg, loaded, hv::kApplicationsKey, hv::kAppsInfoKey);
    const double baseline =
        secondsPerRound(kBaselineRounds, [&] { benchmark::DoNotOptimize(rawRead(*reg)); });
    double spent = 0;
    for (auto _ : state)
        spent +=
            secondsPerRound(1, [&] { hv::loadApps(*reg, loaded, hv::kApplicationsKey, hv::kAppsInfoKey); });
    if (loaded.TotalRuleCount() != kApps * kRulesPerApp)
        state.SkipWithError("the rule base did not load whole");
    state.SetItemsProcessed(state.iterations() * kApps);
    state.counters["x_raw_store"] = spent / double(state.iterations()) / baseline;
}

// Every key once per round, written in upper case as a driver path may come.
void BM_FindApp(benchmark::State& state) {
    const hv::CHVApps apps = ruleBase();
    std::vector<std::string> queries;
    for (int i = 0; i < kApps; ++i)
        queries.push_back(hv::toUpperAscii(appKey(i)));
    std::vector<std::string> exact;
    for (const auto& app : apps)
        exact.push_back(app->m_path);
    auto exactScan = [&] {
        for (int i = 0; i < kApps; ++i) {
            const std::string key = appKey(i);
            for (const std::string& candidate : exact) {
                if (candidate == key) {
                    benchmark::DoNotOptimize(&candidate);
                    break;
                }
            }
        }
    };
    const double baseline = secondsPerRound(kBaselineRounds, exactScan);
    double spent = 0;
    for (auto _ : state) {
        spent += secondsPerRound(1, [&] {
            for (const std::string& query : queries)
                benchmark::DoNotOptimize(apps.FindApp(query));
        });
    }
    state.SetItemsProcessed(state.iterations() * kApps);
    state.counters["x_exact_scan"] = spent / double(state.iterations()) / baseline;
}

} // namespace

BENCHMARK(BM_SaveRuleBase)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_LoadRuleBase)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_FindApp)->Unit(benchmark::kMillisecond)->MinTime(0.5);

BENCHMARK_MAIN();
