#pragma once

// The firewall log database: a permanent record of logged packets, outbound e-mail commands and
// process-inspection events in "hvlog.db" in the data folder, for the report viewer to browse.
//
// The program opens it once at start-up and then only adds rows, one row per call, each committed on
// its own. Logging never gets in the firewall's way: when the file cannot be opened the database
// stays absent for the run and every write returns at once, and a row that cannot be written is
// dropped without a word to the caller.

#include "logging/LogRows.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace hv {

class CHVPacket;
class ProcessActivity;

// dataFolder() + "hvlog.db".
std::string logDatabasePath();

struct LogDatabaseOptions {
    // How long one row may wait, in all, for the write lock of this process and for the database
    // file's own lock held by another connection; a row that waits longer is dropped.
    std::chrono::milliseconds lockWait{5000};
    // The local time an e-mail row is stamped with.
    std::function<OleDateTime()> localNow = currentLocalOleDate;
};

class LogDatabase {
public:
    explicit LogDatabase(LogDatabaseOptions options = {});
    ~LogDatabase();
    LogDatabase(const LogDatabase&) = delete;
    LogDatabase& operator=(const LogDatabase&) = delete;

    // Opens the database at `path`, creating it with both tables when no file is there (or the file
    // is empty). An existing database is used as it is: never replaced, upgraded or checked. A file
    // that is not a database is left untouched and the log stays absent. Only the first successful
    // open counts: later calls while connected change nothing. True when connected.
    bool open(const std::string& path);
    bool openInDataFolder() { return open(logDatabasePath()); }
    bool isConnected() const;
    // Ends the connection; later writes return at once.
    void close();

    // One evLog row for a packet report.
    void logPacket(const CHVPacket& packet);
    // The same row with another application text (the event handling's, which may name a restricted
    // address or parent); an empty text is stored as NULL.
    void logPacket(const CHVPacket& packet, std::string_view application);
    // One evLog row for an outbound SMTP command line, stamped with the current local time.
    void logEmailCommand(std::string_view commandLine);
    // One evLogPI row for a process-inspection event: the activity's time, type, path and action on
    // block, and up to four detail texts (the target text first).
    void logProcessEvent(const ProcessActivity& activity, std::string_view info0, std::string_view info1 = {},
                         std::string_view info2 = {}, std::string_view info3 = {});

    // The stored rows with an identifier above `afterId`, oldest first, at most `limit` of them:
    // what a report of the history, or a view that follows the log, reads. Empty when absent or
    // when the rows cannot be read.
    static constexpr size_t kAllRows = std::numeric_limits<int32_t>::max();
    std::vector<PacketLogRow> packetRows(int64_t afterId = 0, size_t limit = kAllRows);
    std::vector<ProcessLogRow> processRows(int64_t afterId = 0, size_t limit = kAllRows);

private:
    struct StatementDeleter {
        void operator()(sqlite3_stmt* stmt) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;
    using Clock = std::chrono::steady_clock;

    bool connect(const std::string& path);
    Statement prepare(const char* sql) const;
    void closeConnection();
    void insertPacketRow(const PacketLogRow& row);
    void insertProcessRow(const ProcessLogRow& row);
    // Runs the statement once under the write lock; the row is dropped when the lock is not had in time.
    void executeRow(Statement LogDatabase::*which, const std::function<void(sqlite3_stmt*)>& bind);
    bool lockFor(std::unique_lock<std::timed_mutex>& lock);

    LogDatabaseOptions m_options;
    // Guards every statement on the connection, and the connection itself.
    mutable std::timed_mutex m_lock;
    sqlite3* m_db = nullptr;
    Statement m_insertPacket;
    Statement m_insertProcess;
    Statement m_selectPackets;
    Statement m_selectProcesses;
};

} // namespace hv
