// The firewall log database: rows per second written through it, one committed row per call, against
// a bare loop in the same run that binds the same values to a prepared INSERT on a database of the
// same tables and settings (WAL, synchronous NORMAL) and steps it.

#include "bench/BenchScratch.h"
#include "driver/ProcessActivity.h"
#include "logging/LogDatabase.h"
#include "logging/LogSchema.h"
#include "logging/Packet.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sqlite3.h>
#include <string>

namespace {

using Scratch = hv::bench::BenchScratch;

// Neither this size nor the bare loop uses an explicit transaction, so a bare round is 1,000
// separate autocommits, not one commit of 1,000 rows.
constexpr int kRowsPerRound = 1000;
constexpr int kBaselineRounds = 3;

// Returns mean wall-clock seconds per call of work. rounds is the divisor and must be above zero;
// with 1 the result is simply the time of that single call.
double secondsPerRound(int rounds, const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

hv::CHVPacket samplePacket() {
    hv::CHVPacket packet;
    packet.m_inbound = 1;
    packet.m_protocol = 17;
    packet.m_srcAddr = hv::networkByteOrder(0xC0A80001);
    packet.m_dstAddr = hv::networkByteOrder(0x0A000001);
    packet.m_srcPort = 137;
    packet.m_dstPort = 137;
    packet.m_appPath = "C:\\Windows\\System32\\svchost.exe";
    // An OLE date counts days, with the time of day as the fraction: 0.604166... of 24 hours is
    // 14.5 hours, or 14:30. The bare loops bind the same number.
    packet.m_time = hv::OleDateTime{39585.604166666664, true};
    return packet;
}

// The bare loop: one database, one prepared statement, nothing else.
class BareInsert {
public:
    // Each failing step leaves m_stmt null, which is all that ok() looks at. The schema has to
    // exist before the prepare, because SQLite resolves table and column names while compiling the
    // statement.
    BareInsert(const std::string& path, const char* sql) {
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK)
            return;
        sqlite3_exec(m_db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr, nullptr,
                     nullptr);
        if (hv::createLogSchema(m_db))
            sqlite3_prepare_v2(m_db, sql, -1, &m_stmt, nullptr);
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements. Both calls accept null, so an object whose constructor gave up early
    // is destroyed the same way.
    ~BareInsert() {
        sqlite3_finalize(m_stmt);
        sqlite3_close(m_db);
    }
    bool ok() const { return m_stmt != nullptr; }

    // Fits only an object built with the packet INSERT, since the parameter numbers are fixed
    // here. Parameters 2 to 7 receive 200 to 700.
    void packetRows(int count) {
        for (int i = 0; i < count; ++i) {
            sqlite3_bind_double(m_stmt, 1, 39585.604166666664);
            for (int column = 2; column <= 7; ++column)
                sqlite3_bind_int(m_stmt, column, column * 100);
            // SQLITE_STATIC tells SQLite not to copy the text, which holds because a string
            // literal outlives the statement.
            sqlite3_bind_text(m_stmt, 8, "C:\\Windows\\System32\\svchost.exe", -1, SQLITE_STATIC);
            sqlite3_step(m_stmt);
            // Without the reset, the binds of the next turn would be refused as misuse of a
            // statement that has already been stepped.
            sqlite3_reset(m_stmt);
        }
    }
    void processRows(int count) {
        for (int i = 0; i < count; ++i) {
            sqlite3_bind_double(m_stmt, 1, 39585.604166666664);
            sqlite3_bind_int(m_stmt, 2, 21);
            sqlite3_bind_text(m_stmt, 3, "C:\\Tools\\new.exe", -1, SQLITE_STATIC);
            // A non-null pointer with length 0 binds an empty string; a null pointer would bind
            // SQL NULL instead.
            for (int column = 4; column <= 6; ++column)
                sqlite3_bind_text(m_stmt, column, "", 0, SQLITE_STATIC);
            sqlite3_bind_text(m_stmt, 7, "C:\\Tools\\parent.exe", -1, SQLITE_STATIC);
            sqlite3_bind_int(m_stmt, 8, -3);
            sqlite3_step(m_stmt);
            sqlite3_reset(m_stmt);
        }
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

// bareSql and bareRows must belong together, as the member function binds by position into
// whatever statement bareSql produced. logOne has to write exactly one row per call for the ratio
// to compare like with like.
void runAgainstBare(benchmark::State& state, const char* bareSql, void (BareInsert::*bareRows)(int),
                    const std::function<void(hv::LogDatabase&)>& logOne) {
    // Declared first and so destroyed last, after both database objects have gone.
    Scratch scratch;
    hv::LogDatabase log;
    BareInsert bare(scratch.file("bare.db"), bareSql);
    if (!scratch.ok() || !log.open(scratch.file("hvlog.db")) || !bare.ok()) {
        state.SkipWithError("cannot open the databases");
        return;
    }
    // Measured before the benchmark loop, over 3 rounds or 3,000 rows, so none of it enters spent.
    const double baseline = secondsPerRound(kBaselineRounds, [&] { (bare.*bareRows)(kRowsPerRound); });
    double spent = 0;
    for (auto _ : state)
        spent += secondsPerRound(1, [&] {
            for (int i = 0; i < kRowsPerRound; ++i)
                logOne(log);
        });
    state.SetItemsProcessed(state.iterations() * kRowsPerRound);
    // Worked example: a baseline of 0.02 s per round gives 1000 / 0.02 = 50,000 rows per second.
    // If 10 iterations then spend 0.3 s, each takes 0.03 s and the multiple below is 1.5.
    state.counters["bare_rows_per_s"] = kRowsPerRound / baseline;
    // Time per row through the log database as a multiple of the bare loop's: 1.0 is as fast.
    state.counters["x_bare_insert"] = spent / double(state.iterations()) / baseline;
}

void BM_LogPacket(benchmark::State& state) {
    const hv::CHVPacket packet = samplePacket();
    runAgainstBare(state, hv::kInsertPacketRowSql, &BareInsert::packetRows,
                   [&packet](hv::LogDatabase& log) { log.logPacket(packet); });
}

// The activity is built once outside the timing, and the lambda may hold it by reference because
// runAgainstBare returns before it goes out of scope.
void BM_LogProcessEvent(benchmark::State& state) {
    hv::ProcessActivity activity(21);
    activity.setPath("C:\\Tools\\parent.exe");
    activity.setActionOnBlock(hv::kNothingOnBlock);
    runAgainstBare(
        state, hv::kInsertProcessRowSql, &BareInsert::processRows,
        [&activity](hv::LogDatabase& log) { log.logProcessEvent(activity, "C:\\Tools\\new.exe"); });
}

// The yardstick here is the packet INSERT with its eight bound values, so the multiple reads as
// the cost relative to a bare packet row.
void BM_LogEmailCommand(benchmark::State& state) {
    runAgainstBare(state, hv::kInsertPacketRowSql, &BareInsert::packetRows,
                   [](hv::LogDatabase& log) { log.logEmailCommand("RCPT TO:<someone@example.com>"); });
}

} // namespace

BENCHMARK(BM_LogPacket)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_LogProcessEvent)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_LogEmailCommand)->Unit(benchmark::kMillisecond)->MinTime(0.5);

BENCHMARK_MAIN();
