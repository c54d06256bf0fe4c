// The settings store against plain SQLite doing the same work: 1,000 DWORD values written in one
// transaction, then read back one by one. Each store benchmark also times the plain loop on the same
// machine in the same run and reports its own time as a multiple of it ("x_plain_sqlite").
//
// BM_RegistryEnumerate20000: one walk by index over a key of 20,000 values, against one plain SELECT
// of the same rows in the store's own file; it must stay within twice the scan. Each walk follows a
// change to the key, so that the store reads the key's list afresh every time. BM_RegistryExportDeep
// exports a chain of 4,000 nested keys, each holding one value.

#include "bench/BenchScratch.h"
#include "platform/RegEdit4.h"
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
        // The key may not be there yet: only the writes decide whether the transaction holds.
        (void)reg.deleteTree(hv::RegRoot::CurrentUser, kKey);
        bool ok = reg.createKey(hv::RegRoot::CurrentUser, kKey) == hv::RegStatus::Ok;
        for (int i = 0; i < kValues; ++i)
            ok = ok && hv::writeDword(reg, hv::RegRoot::CurrentUser, kKey, valueName(i), generation) ==
                           hv::RegStatus::Ok;
        return ok;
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

constexpr int kEnumeratedValues = 20000;
constexpr const char* kWideKey = "Software\\Bench\\Wide";

// The rows of one key read as the store reads them, in their file, with one statement.
class PlainScan {
public:
    PlainScan(const std::string& file, const std::vector<std::string>& path) {
        sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* find = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT id FROM keys WHERE parent = ?1 AND name = ?2", -1, &find, nullptr);
        for (const std::string& name : path) {
            sqlite3_bind_int64(find, 1, m_key);
            sqlite3_bind_text(find, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
            m_key = sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int64(find, 0) : -1;
            sqlite3_reset(find);
        }
        sqlite3_finalize(find);
        sqlite3_prepare_v2(m_db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id", -1, &m_scan,
                           nullptr);
    }
    ~PlainScan() {
        sqlite3_finalize(m_scan);
        sqlite3_close(m_db);
    }

    // Every name and value copied out, as a caller of the store gets them, into the same two buffers
    // as the walk below reuses.
    uint64_t read() {
        uint64_t sum = 0;
        std::string name;
        hv::RegValue value;
        sqlite3_bind_int64(m_scan, 1, m_key);
        while (sqlite3_step(m_scan) == SQLITE_ROW) {
            name.assign(reinterpret_cast<const char*>(sqlite3_column_text(m_scan, 0)),
                        size_t(sqlite3_column_bytes(m_scan, 0)));
            value.type = hv::RegType(uint32_t(sqlite3_column_int64(m_scan, 1)));
            const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(m_scan, 2));
            value.data.assign(data, data + sqlite3_column_bytes(m_scan, 2));
            sum += name.size() + value.data.size();
        }
        sqlite3_reset(m_scan);
        return sum;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_scan = nullptr;
    int64_t m_key = 0;
};

uint64_t registryEnumerate(hv::Registry& reg, const char* key) {
    uint64_t sum = 0;
    std::string name;
    hv::RegValue value;
    for (uint32_t i = 0; reg.enumValue(hv::RegRoot::CurrentUser, key, i, name, &value) == hv::RegStatus::Ok;
         ++i)
        sum += name.size() + value.data.size();
    return sum;
}

void BM_RegistryEnumerate20000(benchmark::State& state) {
    ScratchDir dir;
    auto reg = hv::openSqliteRegistry(dir.path() + "/store");
    if (!reg) {
        state.SkipWithError("cannot open the store");
        return;
    }
    reg->transaction([&] {
        bool ok = reg->createKey(hv::RegRoot::CurrentUser, kWideKey) == hv::RegStatus::Ok;
        for (int i = 0; i < kEnumeratedValues; ++i)
            ok = ok && hv::writeDword(*reg, hv::RegRoot::CurrentUser, kWideKey, valueName(i), uint32_t(i)) ==
                           hv::RegStatus::Ok;
        return ok;
    });
    PlainScan plain(dir.path() + "/store/HKEY_CURRENT_USER.db", {"Software", "Bench", "Wide"});
    const uint64_t expected = plain.read();
    if (registryEnumerate(*reg, kWideKey) != expected) {
        state.SkipWithError("the walk and the scan read different rows");
        return;
    }
    // A write to the key drops the list the store kept, as any change does. The scan and the walk take
    // turns, so that both meet the same load on the machine; the scan is timed on its second run, with
    // the pages the write changed already read again.
    uint32_t generation = 0;
    const auto touch = [&] {
        // A write that fails shows as a scan that finds the old value; the timing is what is measured.
        (void)hv::writeDword(*reg, hv::RegRoot::CurrentUser, kWideKey, valueName(0), ++generation);
    };
    double scanned = 0;
    double walked = 0;
    for (auto _ : state) {
        touch();
        benchmark::DoNotOptimize(plain.read());
        scanned += secondsPerRound(1, [&] { benchmark::DoNotOptimize(plain.read()); });
        touch();
        const double seconds =
            secondsPerRound(1, [&] { benchmark::DoNotOptimize(registryEnumerate(*reg, kWideKey)); });
        state.SetIterationTime(seconds);
        walked += seconds;
    }
    state.SetItemsProcessed(state.iterations() * kEnumeratedValues);
    state.counters["x_plain_sqlite"] = walked / scanned;
}

constexpr int kDepth = 4000;

void BM_RegistryExportDeep(benchmark::State& state) {
    ScratchDir dir;
    auto reg = hv::openSqliteRegistry(dir.path() + "/store");
    if (!reg) {
        state.SkipWithError("cannot open the store");
        return;
    }
    std::string path = "Software\\Deep";
    reg->transaction([&] {
        bool ok = true;
        for (int i = 0; i < kDepth && ok; ++i) {
            path += "\\k" + std::to_string(i);
            ok = reg->createKey(hv::RegRoot::CurrentUser, path) == hv::RegStatus::Ok &&
                 hv::writeDword(*reg, hv::RegRoot::CurrentUser, path, "level", uint32_t(i)) ==
                     hv::RegStatus::Ok;
        }
        return ok;
    });
    for (auto _ : state) {
        std::string text;
        if (hv::exportRegEdit4(*reg, hv::RegRoot::CurrentUser, "Software\\Deep", text) != hv::RegStatus::Ok) {
            state.SkipWithError("the export failed");
            return;
        }
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * kDepth);
}

} // namespace

BENCHMARK(BM_PlainSqliteWrite1000)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_RegistryWrite1000)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_PlainSqliteRead1000)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_RegistryRead1000)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_RegistryEnumerate20000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_RegistryExportDeep)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
