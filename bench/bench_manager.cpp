// The rule manager's pushes and its per-packet alert check.
//
// BM_PushAll: PushAll of a rule base of 1,000 applications with 10 rules each into a driver that
// answers at once; x_bare_encode is against a loop that only encodes the same rule and application
// table bytes from entries made beforehand.
// BM_AppAlertNeeded: one check per packet over a mix of packet kinds; x_bare_encode is against
// encoding one rule entry per packet.

#include "driver/DeviceProtocol.h"
#include "platform/HostServices.h"
#include "platform/Registry.h"
#include "rules/DriverTables.h"
#include "rules/Manager.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// The system entry takes one of the 1,000 places and has no rules, so the rule base holds 999 * 10
// = 9,990 rules.
constexpr int kApps = 1000;
constexpr int kRulesPerApp = 10;
constexpr int kBaselineRounds = 20;

// A driver that accepts everything and answers every question with zeros.
class NullDriver : public hv::DeviceControl {
public:
    // The output is as long as the caller's capacity but at most 4 bytes: a capacity of 2 gives
    // two zeros, and 0 gives an empty output. A reply is returned in every case, so no call looks
    // like a failure.
    std::optional<hv::ReplyFrame> call(uint32_t, std::span<const uint8_t>, uint32_t capacity, int) override {
        hv::ReplyFrame reply;
        reply.output.assign(std::min<uint32_t>(capacity, 4), 0);
        return reply;
    }
};

class NoHost : public hv::HostServices {
public:
    // The three list queries return nullopt, meaning no answer, which a caller can tell apart from
    // an empty list.
    std::optional<std::vector<hv::HostProcess>> processes() override { return std::nullopt; }
    std::optional<std::vector<hv::HostEndpoint>> endpoints() override { return std::nullopt; }
    std::optional<std::vector<hv::HostRoute>> routes() override { return std::nullopt; }
    std::vector<uint32_t> resolveName(const std::string&) override { return {}; }
    bool terminateProcess(uint32_t) override { return false; }
    bool suspendProcess(uint32_t) override { return false; }
};

// Keeps the benchmark's drive C: in a scratch folder, away from the user's files.
class ScratchDrive {
public:
    ScratchDrive() {
        // The process id in the name keeps benchmark runs that overlap in separate folders.
        m_path = (std::filesystem::temp_directory_path() / ("hv-bench-manager-" + std::to_string(::getpid())))
                     .string();
        std::filesystem::create_directories(m_path);
        ::setenv("HALVANE_DRIVE_C", m_path.c_str(), 1);
    }
    ~ScratchDrive() {
        std::error_code ec;
        // The error_code overload reports failure through ec instead of throwing a filesystem
        // error, which must not escape a destructor.
        std::filesystem::remove_all(m_path, ec);
    }

private:
    std::string m_path;
};

void fillRuleBase(hv::CHVApps& apps) {
    hv::CHVApp system;
    system.m_path = std::string(hv::kSystemServicesKey);
    apps.AddAppCopy(system);
    // Starts at 1 because the system entry above already counts as application 0.
    for (int a = 1; a < kApps; ++a) {
        hv::CHVApp app;
        app.m_path =
            "C:\\Program Files\\Vendor" + std::to_string(a) + "\\Application " + std::to_string(a) + ".exe";
        for (int r = 0; r < kRulesPerApp; ++r) {
            hv::CHVAppResource rule;
            // Over the ten rules this cycles 6, 17, 1, giving four rules of protocol 6 and three
            // each of 17 and 1.
            rule.m_protocol = r % 3 == 0 ? 6 : r % 3 == 1 ? 17 : 1;
            // Odd r sets RF_ALLOW, and RF_LEVEL_HIGH is left out for r = 0, 4 and 8. So rule 4 has
            // neither flag, while rule 5 has both.
            rule.m_flags = (r % 2 ? hv::RF_ALLOW : 0) | hv::RF_OUTBOUND | hv::RF_LEVEL_LOW |
                           hv::RF_LEVEL_MEDIUM | (r % 4 ? hv::RF_LEVEL_HIGH : 0);
            rule.m_localPortLow = 1024;
            rule.m_localPortHigh = 65535;
            // Each rule gets its own single remote port, 80 to 89, so no two rules of an
            // application are identical.
            rule.m_remotePortLow = rule.m_remotePortHigh = uint16_t(80 + r);
            app.AddRuleCopy(rule);
        }
        apps.AddAppCopy(app);
    }
}

double secondsPerRound(int rounds, const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

struct Entries {
    std::vector<hv::DriverRuleEntry> rules;
    std::vector<hv::DriverAppEntry> apps;
};

// The entries of one compile, decoded back so that the baseline only has to encode them.
Entries entriesOf(const hv::CHVApps& apps) {
    // The application entries come from a real compile and are decoded again, while the rule
    // entries are made straight from the rules, in application order, with 0 as the second
    // argument throughout.
    Entries entries;
    const hv::DriverTables tables = hv::CompileDriverTables(apps, hv::kDefaultLevels, hv::defaultShortPath());
    entries.apps = hv::DecodeAppTable(tables.apps);
    for (const auto& app : apps) {
        for (const auto& rule : app->m_rules)
            entries.rules.push_back(hv::MakeRuleEntry(*rule, 0));
    }
    return entries;
}

// Both buffers start empty on each call, so their growth is part of the baseline time.
// DoNotOptimize keeps the compiler from dropping the encoding as unused work.
size_t encodeOnly(const Entries& entries) {
    std::vector<uint8_t> rules, apps;
    for (const auto& e : entries.rules)
        hv::AppendRuleEntry(rules, e);
    for (const auto& e : entries.apps)
        hv::AppendAppEntry(apps, e);
    benchmark::DoNotOptimize(rules.data());
    benchmark::DoNotOptimize(apps.data());
    return rules.size() + apps.size();
}

void BM_PushAll(benchmark::State& state) {
    ScratchDrive drive;
    auto reg = hv::makeMemoryRegistry();
    NullDriver driver;
    NoHost host;
    // The manager receives references to the registry, driver and host. They are declared before
    // it and therefore outlive it.
    hv::CHVManager manager(*reg, driver, host);
    fillRuleBase(manager.Apps());
    // Must follow fillRuleBase, or there would be nothing to encode. Compiling and decoding happen
    // here, outside both timings.
    const Entries entries = entriesOf(manager.Apps());
    const double baseline = secondsPerRound(kBaselineRounds, [&] { encodeOnly(entries); });
    double spent = 0;
    for (auto _ : state)
        spent += secondsPerRound(1, [&] { manager.PushAll(); });
    // Items are applications, not rules, so the reported rate is applications pushed per second.
    state.SetItemsProcessed(state.iterations() * kApps);
    state.counters["x_bare_encode"] = spent / double(state.iterations()) / baseline;
}

std::vector<hv::CHVPacket> samplePackets() {
    std::vector<hv::CHVPacket> packets;
    // The eight-step cycle gives kind 1 to 500 of the 1,000 packets and each other kind to 125.
    const uint8_t kinds[] = {1, 1, 1, 3, 11, 17, 7, 1};
    for (int i = 0; i < 1000; ++i) {
        hv::CHVPacket p;
        p.m_kind = kinds[i % 8];
        // The cycles of 5, 7 and 8 share no factor, so their combinations repeat only after 280
        // packets. Packet 35, for example, has kind 3, is not initiating and has protocol 1.
        p.m_initiating = i % 5 != 0;
        p.m_protocol = i % 7 == 0 ? 1 : 6;
        p.m_appPath = "C:\\Program Files\\App" + std::to_string(i % 50) + "\\app.exe";
        p.m_parentPath = "c:\\windows\\explorer.exe";
        packets.push_back(p);
    }
    return packets;
}

void BM_AppAlertNeeded(benchmark::State& state) {
    auto reg = hv::makeMemoryRegistry();
    NullDriver driver;
    NoHost host;
    hv::CHVManager manager(*reg, driver, host);
    for (int i = 0; i < 40; ++i)
        manager.Parents()["c:\\parent" + std::to_string(i) + ".exe"] = 1;
    // This is the parent path that every sample packet carries; the 40 entries above match none of
    // them and only make the map larger.
    manager.Parents()["c:\\windows\\explorer.exe"] = 0;
    std::vector<hv::CHVPacket> packets = samplePackets();
    hv::CHVAppResource rule;
    rule.m_protocol = 6;
    rule.m_flags = hv::RF_OUTBOUND;
    const auto entry = hv::MakeRuleEntry(rule, 1);
    // 20 * 100 = 2,000 rounds, each encoding one entry per packet. The table is allocated inside
    // the round, so that cost is counted too.
    const double baseline = secondsPerRound(kBaselineRounds * 100, [&] {
        std::vector<uint8_t> table;
        table.reserve(packets.size() * hv::kDriverRuleEntrySize);
        for (size_t i = 0; i < packets.size(); ++i)
            hv::AppendRuleEntry(table, entry);
        benchmark::DoNotOptimize(table.data());
    });
    double spent = 0;
    for (auto _ : state) {
        spent += secondsPerRound(1, [&] {
            // flag is shared by all the calls of a pass and starts again at 0 with the next pass.
            // Summing the results into needed gives DoNotOptimize one value that depends on every
            // call.
            uint32_t flag = 0;
            int needed = 0;
            for (hv::CHVPacket& p : packets)
                needed += manager.AppAlertNeeded(p, flag);
            benchmark::DoNotOptimize(needed);
        });
    }
    state.SetItemsProcessed(state.iterations() * int64_t(packets.size()));
    state.counters["x_bare_encode"] = spent / double(state.iterations()) / baseline;
}

} // namespace

BENCHMARK(BM_PushAll)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_AppAlertNeeded)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

BENCHMARK_MAIN();
