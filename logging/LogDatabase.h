#pragma once

// The firewall log database: a permanent record of logged packets, outbound e-mail commands and
// process-inspection events in "hvlog.db" in the data folder, for the report viewer to browse.
//
// The program opens it once at start-up and then only adds rows, one row per call, each committed on
// its own. Logging never gets in the firewall's way: a row that cannot be written is dropped without
// a word to the caller. What goes wrong with the file itself is said once, through the `report`
// option (the trace when there is none), and mended where it can be:
//  - A damaged file (not a database, or SQLite meets damage in it while writing) is moved aside,
//    kept under a name that tells when (DamagedLog.h), and a new log is started in its place.
//  - A file that cannot be opened or written (its folder full, read-only or missing) drops rows
//    while it stays so. Writing is tried again on the next row once retryInterval has passed since
//    the last try, never on every row, and the log says when it writes again and how many rows it
//    dropped meanwhile.
// Damage is found when SQLite meets it, at opening, at a write or while old rows are removed; the
// file is not checked in full at start-up, which would hold the start of the firewall up for as long
// as a large log takes to read.
//
// The log keeps a bounded history (LogRetention.h): a thread of its own removes the rows past the
// age and size bounds, a small batch per transaction, after opening and after every few hundred
// rows, so that writing a row never waits for more than one such batch and the caller's thread never
// does the removing. A pass that leaves the log empty, or removes many rows, says how many it removed
// and past which bound, so that history lost to a clock set ahead is not lost without a word.

#include "logging/LockTurns.h"
#include "logging/LogRetention.h"
#include "logging/LogRows.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
    // Where the log says, in one line each, what happened to its file; empty: the trace.
    std::function<void(const std::string&)> report;
    // The least time between two tries to open or write a file that failed.
    std::chrono::milliseconds retryInterval{std::chrono::minutes(1)};
    // The clock of those tries, and the time a damaged file is named after.
    std::function<std::chrono::steady_clock::time_point()> steadyNow = std::chrono::steady_clock::now;
    std::function<std::time_t()> wallNow = [] { return std::time(nullptr); };
    // The rows written between two removal passes, and the rows one removal transaction takes at most.
    uint64_t rowsBetweenTrims = 500;
    size_t trimBatchRows = 500;
};

class LogDatabase {
public:
    explicit LogDatabase(LogDatabaseOptions options = {});
    ~LogDatabase();
    LogDatabase(const LogDatabase&) = delete;
    LogDatabase& operator=(const LogDatabase&) = delete;

    // Opens the database at `path`, creating it with both tables when no file is there (or the file
    // is empty). An existing database is used as it is: never upgraded. A file that is not a database
    // is moved aside and a new one made. When the file cannot be opened, the log stays absent until
    // a later row finds it can (see above), or open is called again. Calls while connected change
    // nothing. True when connected.
    bool open(const std::string& path);
    bool openInDataFolder() { return open(logDatabasePath()); }
    bool isConnected() const;
    // Ends the connection; later writes return at once, and nothing is tried again.
    void close();

    // The rows dropped since the log was made because its file could not be opened or written: what
    // the log lost for good, whether or not it is written again now.
    uint64_t rowsDropped() const;

    // The history the log keeps from now on; a removal pass follows when connected. Until this is
    // called the log keeps every row (the controller gives it the stored bounds before opening it).
    void setRetention(const LogRetention& bounds);
    // Waits, at most `bound`, until no removal pass is wanted or running; false on time-out. For a
    // caller that wants the bounds met before it goes on.
    bool waitUntilTrimmed(std::chrono::milliseconds bound);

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

    // What became of one attempt on the file.
    enum class Outcome {
        Done,        // the connection is up, or the row was written
        RowLost,     // this row only: a lock not had in time, a table the file lacks
        Damaged,     // the file is not a database, or SQLite met damage in it
        Unavailable, // the file cannot be opened or written: full, read-only, missing folder
    };
    static Outcome outcomeOf(int sqliteResult);

    // Connects to m_path, moving a damaged file aside first and starting anew.
    Outcome connectOrRenew();
    Outcome connect(const std::string& path);
    Outcome openFile(const std::string& path);
    bool renewDamaged(const std::string& reason);
    Statement prepare(const char* sql) const;
    void closeConnection();
    std::string lastError() const;
    void insertPacketRow(const PacketLogRow& row);
    void insertProcessRow(const ProcessLogRow& row);
    // Runs the statement once under the write lock; the row is dropped when the lock is not had in time.
    void executeRow(Statement LogDatabase::*which, const std::function<void(sqlite3_stmt*)>& bind);
    Outcome stepRow(Statement LogDatabase::*which, const std::function<void(sqlite3_stmt*)>& bind);
    // While the file fails: true when this row may try it again (and has reconnected when needed).
    bool mayTry();
    void settle(Outcome outcome);
    void failing(const std::string& reason);
    void say(const std::string& line) const;
    bool lockFor(std::unique_lock<std::timed_mutex>& lock);

    // The removal thread: started by the first pass wanted, stopped by close().
    void requestTrim();
    void stopTrimmer();
    void trimLoop();
    void trimPass();
    bool trimStep(TrimTally& removed);
    void sayTrimmed(const TrimTally& removed);

    LogDatabaseOptions m_options;
    // Guards every statement on the connection, the connection itself and the state below.
    mutable std::timed_mutex m_lock;
    std::string m_path; // empty until open(), and again after close()
    sqlite3* m_db = nullptr;
    // Set while the file cannot be opened or written; the next try is not before m_retryAt.
    bool m_failing = false;
    Clock::time_point m_retryAt{};
    uint64_t m_droppedWhileFailing = 0;
    uint64_t m_droppedInAll = 0;
    // Why the last connect failed, where the connection cannot say.
    std::string m_error;
    // Nothing until setRetention: the log then keeps every row.
    std::optional<LogRetention> m_retention;
    uint64_t m_rowsSinceTrim = 0;

    // Guards the removal thread's state below; never held while waiting for m_lock.
    std::mutex m_trimMutex;
    std::condition_variable m_trimWake;
    std::condition_variable m_trimIdle;
    bool m_trimWanted = false;
    bool m_trimRunning = false;
    std::atomic<bool> m_stopTrimmer{false};
    std::thread m_trimmer;
    LockTurns m_turns;
    Statement m_insertPacket;
    Statement m_insertProcess;
    Statement m_selectPackets;
    Statement m_selectProcesses;
};

} // namespace hv
