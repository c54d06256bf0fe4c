// The settings store against plain SQLite doing the same work: 1,000 DWORD values written in one
// transaction, then read back one by one. Each store benchmark also times the plain loop on the same
// machine in the same run and reports its own time as a multiple of it ("x_plain_sqlite").

#include "bench/BenchScratch.h"
#include "platform/Registry.h"
#include "platform/RegistryValues.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sqlite3.h>
#include <string>

namespace {

using ScratchDir = hv::bench::BenchScratch;

constexpr int kValues = 1000;
constexpr const char* kKey = "Software\\Bench\\Values";

std::string valueName(int i) {
    return "Value " + std::to_string(i);
}

// The plain loop: one table, the same journal settings as the store, statements prepared once.
class PlainSqlite {
public:
    explicit PlainSqlite(const std::string& file) {
        sqlite3_open(file.c_str(), &m_db);
        sqlite3_exec(m_db,
                     "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                     "CREATE TABLE vals(name TEXT PRIMARY KEY COLLATE NOCASE, data BLOB NOT NULL)",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(m_db, "INSERT INTO vals(name, data) VALUES(?1, ?2)", -1, &m_insert, nullptr);
        sqlite3_prepare_v2(m_db, "SELECT data FROM vals WHERE name = ?1", -1, &m_select, nullptr);
    }
    ~PlainSqlite() {
        sqlite3_finalize(m_insert);
        sqlite3_finalize(m_select);
        sqlite3_close(m_db);
    }

    void write(uint32_t generation) {
        sqlite3_exec(m_db, "BEGIN IMMEDIATE; DELETE FROM vals", nullptr, nullptr, nullptr);
        const auto data = hv::encodeDword(generation);
        for (int i = 0; i < kValues; ++i) {
            const std::string name = valueName(i);
            sqlite3_bind_text(m_insert, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(m_insert, 2, data.data(), int(data.size()), SQLITE_TRANSIENT);
            sqlite3_step(m_insert);
            sqlite3_reset(m_insert);
        }
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }

    uint64_t read() {
        uint64_t sum = 0;
        for (int i = 0; i < kValues; ++i) {
            const std::string name = valueName(i);
            sqlite3_bind_text(m_select, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(m_select) == SQLITE_ROW)
                sum += uint64_t(sqlite3_column_bytes(m_select, 0));
            sqlite3_reset(m_select);
        }
        return sum;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_select = nullptr;
};

void registryWrite(hv::Registry& reg, uint32_t generation) {
    reg.transaction([&] {
        reg.deleteTree(hv::RegRoot::CurrentUser, kKey);
        reg.createKey(hv::RegRoot::CurrentUser, kKey);
        for (int i = 0; i < kValues; ++i)
            hv::writeDword(reg, hv::RegRoot::CurrentUser, kKey, valueName(i), generation);
        return true;
    });
}

uint64_t registryRead(hv::Registry& reg) {
    uint64_t sum = 0;
    for (int i = 0; i < kValues; ++i)
        sum += hv::readDword(reg, hv::RegRoot::CurrentUser, kKey, valueName(i)).value_or(0);
    return sum;
}

// Mean seconds of `rounds` calls of `work`.
double secondsPerRound(int rounds, const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

constexpr int kBaselineRounds = 5;

void BM_PlainSqliteWrite1000(benchmark::State& state) {
    ScratchDir dir;
    PlainSqlite plain(dir.path() + "/plain.db");
    uint32_t generation = 0;
    for (auto _ : state)
        plain.write(++generation);
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_RegistryWrite1000(benchmark::State& state) {
    ScratchDir dir;
    PlainSqlite plain(dir.path() + "/plain.db");
    auto reg = hv::openSqliteRegistry(dir.path() + "/store");
    if (!reg) {
        state.SkipWithError("cannot open the store");
        return;
    }
    uint32_t generation = 0;
    const double baseline = secondsPerRound(kBaselineRounds, [&] { plain.write(++generation); });
    double spent = 0;
    for (auto _ : state) {
        spent += secondsPerRound(1, [&] { registryWrite(*reg, ++generation); });
    }
    state.SetItemsProcessed(state.iterations() * kValues);
    state.counters["x_plain_sqlite"] = spent / double(state.iterations()) / baseline;
}

void BM_PlainSqliteRead1000(benchmark::State& state) {
    ScratchDir dir;
    PlainSqlite plain(dir.path() + "/plain.db");
    plain.write(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(plain.read());
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_RegistryRead1000(benchmark::State& state) {
    ScratchDir dir;
    PlainSqlite plain(dir.path() + "/plain.db");
    auto reg = hv::openSqliteRegistry(dir.path() + "/store");
    if (!reg) {
        state.SkipWithError("cannot open the store");
        return;
    }
    plain.write(1);
    registryWrite(*reg, 1);
    const double baseline = secondsPerRound(kBaselineRounds, [&] { benchmark::DoNotOptimize(plain.read()); });
    double spent = 0;
    for (auto _ : state) {
        spent += secondsPerRound(1, [&] { benchmark::DoNotOptimize(registryRead(*reg)); });
    }
    state.SetItemsProcessed(state.iterations() * kValues);
    state.counters["x_plain_sqlite"] = spent / double(state.iterations()) / baseline;
}

} // namespace

BENCHMARK(BM_PlainSqliteWrite1000)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_RegistryWrite1000)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_PlainSqliteRead1000)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_RegistryRead1000)->Unit(benchmark::kMillisecond)->MinTime(0.2);

BENCHMARK_MAIN();
