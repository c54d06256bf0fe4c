/*
 * Loads stored packet rows from a log database and turns them into text. Control normally runs
 * from readPacketLog, which opens its own connection for the one call, to packetLogLine for a line
 * per row, or through summarizePacketLog to summaryLines for totals. Both routes format addresses,
 * dates and protocols with the same small helpers, so a summary's group names read as they do in
 * the lines. Nothing is kept between calls; the formatting works on the rows alone, with no
 * database open.
 */
#include "logging/LogReport.h"

#include "logging/LogSchema.h"
#include "logging/PacketTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

namespace hv {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Owns one connection for the length of a scope, so each early return in readPacketLog closes it.
// Copying is deleted because two owners would close the same handle.
class ReadOnlyDatabase {
public:
    explicit ReadOnlyDatabase(const std::string& path) {
        m_result = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    }
    // SQLite usually hands out a handle even when opening fails, and that one must be closed too;
    // closing null does nothing.
    ~ReadOnlyDatabase() { sqlite3_close_v2(m_db); }
    ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
    ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;
    // Judged by the open result, not by the handle, which can be non-null after a failed open.
    sqlite3* get() const { return m_result == SQLITE_OK ? m_db : nullptr; }
    std::string error() const { return m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(m_result); }

private:
    sqlite3* m_db = nullptr;
    int m_result = SQLITE_ERROR;
};

// The map yields names in ascending order and the stable sort keeps that order among equal counts,
// so ties come out by name.
std::vector<std::pair<std::string, size_t>> mostFrequent(const std::map<std::string, size_t>& counts,
                                                         size_t top) {
    std::vector<std::pair<std::string, size_t>> sorted(counts.begin(), counts.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (sorted.size() > top)
        sorted.resize(top);
    return sorted;
}

} // namespace

std::optional<std::vector<PacketLogRow>> readPacketLog(const std::string& path, size_t limit,
                                                       std::string& error) {
    const ReadOnlyDatabase db(path);
    if (!db.get()) {
        error = db.error();
        return std::nullopt;
    }
    // The newest rows are those with the highest ids: skip the older ones.
    const char* countSql = "SELECT COUNT(*) FROM evLog";
    sqlite3_stmt* stmt = nullptr;
    // SQLite reads the file lazily, so a file that is not a database, or lacks evLog, is noticed
    // here rather than at opening.
    if (sqlite3_prepare_v2(db.get(), countSql, -1, &stmt, nullptr) != SQLITE_OK) {
        error = db.error();
        return std::nullopt;
    }
    int64_t total = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        total = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);

    const char* offsetSql =
        "SELECT evID, evDate, evDirection, evLocalIP, evLocalPort, evRemoteIP, evRemotePort, "
        "evProtocol, evApplication FROM evLog ORDER BY evID LIMIT ?1 OFFSET ?2";
    if (sqlite3_prepare_v2(db.get(), offsetSql, -1, &stmt, nullptr) != SQLITE_OK) {
        error = db.error();
        return std::nullopt;
    }
    // With 1000 rows and a limit of 50, this reads 50 after skipping 950; a limit of 5000 reads
    // all 1000 and skips none. The inner clamp keeps a huge size_t from turning negative in the
    // cast.
    const int64_t wanted = std::min<int64_t>(total, int64_t(std::min<size_t>(limit, size_t(INT64_MAX))));
    sqlite3_bind_int64(stmt, 1, wanted);
    sqlite3_bind_int64(stmt, 2, total - wanted);
    std::vector<PacketLogRow> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW)
        rows.push_back(readPacketRow(stmt));
    sqlite3_finalize(stmt);
    // A read that breaks off midway gives up the rows already collected instead of passing them
    // off as the full result.
    if (step != SQLITE_DONE) {
        error = db.error();
        return std::nullopt;
    }
    return rows;
}

std::string storedDateText(const std::optional<double>& date) {
    // The magnitude bound also keeps the integer conversion and the calendar arithmetic below in
    // range.
    if (!date || !std::isfinite(*date) || std::fabs(*date) > 3e6)
        return "-";
    // Truncation goes towards zero and the fraction counts forwards even before the epoch: -1.25
    // is day -1 at 06:00, 29 December 1899.
    int64_t day = int64_t(std::trunc(*date));
    int64_t seconds = std::llround(std::fabs(*date - double(day)) * double(kSecondsPerDay));
    // Rounding can reach a full day: 1.999999 gives 86400 seconds, which becomes day 2 at 00:00:00
    // instead of hour 24.
    if (seconds >= kSecondsPerDay) {
        seconds -= kSecondsPerDay;
        ++day;
    }
    const std::chrono::year_month_day civil{kOleDateEpoch + std::chrono::days{day}};
    char text[128];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld", int(civil.year()),
                  unsigned(civil.month()), unsigned(civil.day()), static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string storedEndpointText(int32_t address, int32_t port) {
    const auto a = static_cast<uint32_t>(address);
    char text[32];
    if (port != 0)
        std::snprintf(text, sizeof text, "%u.%u.%u.%u:%d", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255,
                      port);
    else
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return text;
}

std::string protocolName(int32_t protocol) {
    switch (protocol) {
    case 1:
        return "ICMP";
    case 2:
        return "IGMP";
    case 6:
        return "TCP";
    case 17:
        return "UDP";
    case 47:
        return "GRE";
    default:
        return std::to_string(protocol);
    }
}

std::string packetLogLine(const PacketLogRow& row) {
    char text[160];
    std::snprintf(text, sizeof text, "%-19s  %-3s  %-21s  %-21s  %-5s  ", storedDateText(row.date).c_str(),
                  row.direction == 1 ? "In" : "Out", storedEndpointText(row.localIp, row.localPort).c_str(),
                  storedEndpointText(row.remoteIp, row.remotePort).c_str(),
                  protocolName(row.protocol).c_str());
    // The application text is joined outside the fixed buffer, so a long one is not cut off.
    return text + row.application.value_or("-");
}

PacketLogSummary summarizePacketLog(const std::vector<PacketLogRow>& rows, size_t top) {
    PacketLogSummary summary;
    summary.rows = rows.size();
    std::map<std::string, size_t> applications, remotes, protocols;
    std::optional<double> first, last;
    for (const PacketLogRow& row : rows) {
        ++(row.direction == 1 ? summary.inbound : summary.outbound);
        ++applications[row.application.value_or("-")];
        // Port 0 leaves the port out, so all traffic with one address counts together.
        ++remotes[storedEndpointText(row.remoteIp, 0)];
        ++protocols[protocolName(row.protocol)];
        // Earliest and latest are found by comparison, since rows stored in order need not be
        // dated in order after a clock change.
        if (row.date && std::isfinite(*row.date)) {
            if (!first || *row.date < *first)
                first = row.date;
            if (!last || *row.date > *last)
                last = row.date;
        }
    }
    summary.first = storedDateText(first);
    summary.last = storedDateText(last);
    summary.applications = mostFrequent(applications, top);
    summary.remoteAddresses = mostFrequent(remotes, top);
    summary.protocols = mostFrequent(protocols, top);
    return summary;
}

std::vector<std::string> summaryLines(const PacketLogSummary& summary) {
    std::vector<std::string> lines;
    lines.push_back(std::to_string(summary.rows) + " packets (" + std::to_string(summary.inbound) + " in, " +
                    std::to_string(summary.outbound) + " out)");
    if (summary.rows == 0)
        return lines;
    lines.push_back("from " + summary.first + " to " + summary.last);
    const auto section = [&](const char* heading, const std::vector<std::pair<std::string, size_t>>& counts) {
        lines.push_back(heading);
        for (const auto& [name, count] : counts) {
            // Room for the longest 64-bit count: 20 digits, two spaces and the terminator.
            char text[24];
            std::snprintf(text, sizeof text, "%10zu  ", count);
            lines.push_back(text + name);
        }
    };
    section("By application:", summary.applications);
    section("By remote address:", summary.remoteAddresses);
    section("By protocol:", summary.protocols);
    return lines;
}

} // namespace hv
