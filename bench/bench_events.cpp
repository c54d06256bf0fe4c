// Network notifications end to end: each record is asked for with the driver's read, answered on a
// socketpair, taken through the network event handling (packet record, log row, live log line) and
// timed from the moment its answer is written to the moment its row is committed. The baseline, in
// the same run, is a bare loop that reads 48-byte records from a socketpair and inserts one row per
// record with a prepared statement into a database of the same tables and settings.
//
// Counters: `per_s` (records per second through the event handling), `bare_per_s`, `x_bare_rate`
// (the first as a fraction of the second: 1.0 is as fast), and the median and 99th-percentile time
// from arrival to committed row for both, in microseconds, with their ratios.

#include "anomaly/MailMonitor.h"
#include "bench/BenchScratch.h"
#include "driver/DeviceControl.h"
#include "driver/NotificationChannel.h"
#include "driver/NotificationRecord.h"
#include "driver/ProcessPath.h"
#include "events/EventAlerts.h"
#include "events/EventContext.h"
#include "events/NetworkEvents.h"
#include "inspection/Quarantine.h"
#include "logging/FirewallLogList.h"
#include "logging/LogDatabase.h"
#include "logging/LogSchema.h"
#include "logging/ServiceNames.h"
#include "platform/ProcHostServices.h"
#include "platform/Registry.h"
#include "rules/Manager.h"
#include "settings/GeneralSettings.h"
#include "trust/Publishers.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Scratch = hv::bench::BenchScratch;

using Clock = std::chrono::steady_clock;
constexpr int kRecordsPerRound = 1000;

// A driver that answers every control call at once with an empty reply.
class QuietDevice : public hv::DeviceControl {
public:
    std::optional<hv::ReplyFrame> call(uint32_t, std::span<const uint8_t>, uint32_t, int) override {
        return hv::ReplyFrame{hv::FrameStatus::Ok, {}};
    }
};

// No alert window is ever needed here; the live log is the context's own.
class NoAlertWindows : public hv::EventAlerts {
public:
    bool EnqueueAlert(hv::AlertQueue, hv::QueueItem) override { return false; }
    void RaiseNetworkAlert(const hv::CHVPacket&) override {}
    bool noticeShown() const override { return true; }
    bool mailAlertShown() const override { return false; }
    bool mailDetailsShown() const override { return false; }
    void showBlockedTrafficNotice(const hv::CHVPacket&) override {}
    void showBlockedMailNotice() override {}
    void showMailAlert(const std::string&) override {}
};

// A blocked outbound UDP packet of a known process, as the driver reports it.
hv::NotificationRecord blockedPacket(uint32_t sequence) {
    hv::NotificationRecord r;
    r.setTime(133'000'000'000'000'000ull + sequence);
    r.setClass(0);
    r.setType(3);
    r.setIpHeader(17, 0x0A000005, 0xCB007109);
    r.setPorts(uint16_t(40000 + sequence % 1000), 9999);
    r.setPacketPid(1300);
    return r;
}

struct SocketPair {
    SocketPair() { ok = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0; }
    ~SocketPair() {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    // Hands one end to a new owner.
    int take(int end) { return std::exchange(fds[end], -1); }
    int fds[2] = {-1, -1};
    bool ok = false;
};

bool readAll(int fd, uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, bytes + done, size - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    return write(fd, bytes, size) == ssize_t(size);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    std::nth_element(values.begin(), values.begin() + ptrdiff_t(at), values.end());
    return values[at];
}

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// The bare loop: records read from a socketpair, one prepared insert each.
class BareLoop {
public:
    explicit BareLoop(const std::string& path) {
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK)
            return;
        sqlite3_exec(m_db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr, nullptr,
                     nullptr);
        if (hv::createLogSchema(m_db))
            sqlite3_prepare_v2(m_db, hv::kInsertPacketRowSql, -1, &m_stmt, nullptr);
    }
    ~BareLoop() {
        sqlite3_finalize(m_stmt);
        sqlite3_close(m_db);
    }
    bool ok() const { return m_stmt && m_pair.ok; }

    // One round; the time of each record from its arrival to its committed row goes to `latencies`.
    void round(std::vector<double>& latencies) {
        for (int i = 0; i < kRecordsPerRound; ++i) {
            const auto record = blockedPacket(uint32_t(i));
            writeAll(m_pair.fds[1], record.bytes().data(), record.bytes().size());
            const auto arrived = Clock::now();
            std::array<uint8_t, hv::kNotificationSize> in{};
            if (!readAll(m_pair.fds[0], in.data(), in.size()))
                return;
            insert(in);
            latencies.push_back(microseconds(Clock::now() - arrived));
        }
    }

private:
    void insert(const std::array<uint8_t, hv::kNotificationSize>& in) {
        const auto decoded = hv::NotificationRecord::decode(in);
        sqlite3_bind_double(m_stmt, 1, 39585.5);
        sqlite3_bind_int(m_stmt, 2, decoded->isInbound() ? 1 : 0);
        sqlite3_bind_int(m_stmt, 3, int32_t(decoded->sourceAddress()));
        sqlite3_bind_int(m_stmt, 4, decoded->sourcePort());
        sqlite3_bind_int(m_stmt, 5, int32_t(decoded->destinationAddress()));
        sqlite3_bind_int(m_stmt, 6, decoded->destinationPort());
        sqlite3_bind_int(m_stmt, 7, decoded->protocol());
        sqlite3_bind_null(m_stmt, 8);
        sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
    }

    SocketPair m_pair;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

// The controller's side: the notification read and the network event handling.
class EventPipeline {
public:
    explicit EventPipeline(const std::string& logPath)
        : m_reg(hv::makeMemoryRegistry()), m_manager(*m_reg, m_device, m_host) {
        m_log.open(logPath);
        m_context.log = &m_log;
        m_context.alerts = &m_alerts;
        m_context.liveLog = &m_liveLog;
        if (m_pair.ok)
            m_channel.adopt(m_pair.take(0));
    }
    bool ok() const { return m_pair.ok && m_log.isConnected(); }

    void round(std::vector<double>& latencies) {
        std::array<uint8_t, hv::kFrameHeaderSize> request{};
        for (int i = 0; i < kRecordsPerRound; ++i) {
            // The driver's side: take the read request and answer it with the record.
            if (!m_channel.issueRead() || !readAll(m_pair.fds[1], request.data(), request.size()))
                return;
            const auto record = blockedPacket(uint32_t(i));
            const auto reply = hv::encodeReply(
                {hv::FrameStatus::Ok, std::vector<uint8_t>(record.bytes().begin(), record.bytes().end())});
            writeAll(m_pair.fds[1], reply.data(), reply.size());
            const auto arrived = Clock::now();
            std::optional<hv::NotificationBytes> bytes;
            while (!bytes && m_channel.readOutstanding())
                bytes = m_channel.completeRead();
            if (!bytes)
                return;
            if (auto decoded = hv::NotificationRecord::decode(*bytes))
                m_handler.Handle(*decoded);
            latencies.push_back(microseconds(Clock::now() - arrived));
        }
    }

private:
    SocketPair m_pair;
    hv::NotificationChannel m_channel;
    QuietDevice m_device;
    hv::ProcHostServices m_host;
    std::unique_ptr<hv::Registry> m_reg;
    hv::CHVManager m_manager;
    hv::AppSettings m_settings;
    // A resolver without sources: the packets' owner has no path, so the measured way is that of a
    // packet no rule, alert or quarantine entry is looked up for.
    hv::ProcessPathResolver m_paths{nullptr, nullptr, "C:\\Windows", [](const std::string& p) { return p; }};
    hv::CQuarantine m_quarantine{*m_reg, m_settings};
    hv::CMailMonitor m_mail{m_manager.Settings(), ""};
    hv::PublisherVerifier m_publishers;
    hv::ServiceNames m_serviceNames;
    hv::LogDatabase m_log;
    NoAlertWindows m_alerts;
    hv::CFirewallLogList m_liveLog;
    hv::EventContext m_context{.reg = *m_reg,
                               .device = m_device,
                               .host = m_host,
                               .paths = m_paths,
                               .settings = m_settings,
                               .manager = m_manager,
                               .quarantine = m_quarantine,
                               .mail = m_mail,
                               .publishers = m_publishers,
                               .serviceNames = m_serviceNames};
    hv::CNetworkEventHandler m_handler{m_context};
};

void BM_NetworkNotifications(benchmark::State& state) {
    Scratch scratch;
    if (!scratch.ok()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    BareLoop bare(scratch.file("bare.db"));
    EventPipeline pipeline(scratch.file("hvlog.db"));
    if (!bare.ok() || !pipeline.ok()) {
        state.SkipWithError("cannot set up the pipelines");
        return;
    }
    std::vector<double> bareLatencies;
    const auto bareStart = Clock::now();
    for (int i = 0; i < 3; ++i)
        bare.round(bareLatencies);
    const double bareSeconds = std::chrono::duration<double>(Clock::now() - bareStart).count();

    std::vector<double> latencies;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        pipeline.round(latencies);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double rate = double(latencies.size()) / seconds;
    const double bareRate = double(bareLatencies.size()) / bareSeconds;
    state.SetItemsProcessed(int64_t(latencies.size()));
    state.counters["per_s"] = rate;
    state.counters["bare_per_s"] = bareRate;
    state.counters["x_bare_rate"] = rate / bareRate;
    const double p50 = percentile(latencies, 0.5), p99 = percentile(latencies, 0.99);
    const double bareP50 = percentile(bareLatencies, 0.5), bareP99 = percentile(bareLatencies, 0.99);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["bare_p50_us"] = bareP50;
    state.counters["bare_p99_us"] = bareP99;
    state.counters["x_bare_p50"] = p50 / bareP50;
    state.counters["x_bare_p99"] = p99 / bareP99;
}

} // namespace

BENCHMARK(BM_NetworkNotifications)->Unit(benchmark::kMillisecond)->MinTime(0.5);

BENCHMARK_MAIN();
