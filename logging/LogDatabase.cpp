#include "logging/LogDatabase.h"

#include "logging/DamagedLog.h"
#include "logging/LogSchema.h"
#include "logging/Packet.h"
#include "platform/Diagnostics.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sqlite3.h>

namespace hv {

namespace {

void bindDate(sqlite3_stmt* stmt, int index, const std::optional<double>& date) {
    if (date)
        sqlite3_bind_double(stmt, index, *date);
    else
        sqlite3_bind_null(stmt, index);
}

void bindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    // An empty view may carry no pointer at all; SQLite would store that as NULL.
    sqlite3_bind_text64(stmt, index, text.empty() ? "" : text.data(), text.size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
}

std::optional<double> columnDate(sqlite3_stmt* stmt, int index) {
    if (sqlite3_column_type(stmt, index) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_double(stmt, index);
}

std::string columnText(sqlite3_stmt* stmt, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    return text ? std::string(text, size_t(sqlite3_column_bytes(stmt, index))) : std::string();
}

int32_t columnInt(sqlite3_stmt* stmt, int index) {
    return static_cast<int32_t>(sqlite3_column_int64(stmt, index));
}

} // namespace

PacketLogRow readPacketRow(sqlite3_stmt* stmt) {
    PacketLogRow row;
    row.id = sqlite3_column_int64(stmt, 0);
    row.date = columnDate(stmt, 1);
    row.direction = columnInt(stmt, 2);
    row.localIp = columnInt(stmt, 3);
    row.localPort = columnInt(stmt, 4);
    row.remoteIp = columnInt(stmt, 5);
    row.remotePort = columnInt(stmt, 6);
    row.protocol = columnInt(stmt, 7);
    if (sqlite3_column_type(stmt, 8) != SQLITE_NULL)
        row.application = columnText(stmt, 8);
    return row;
}

namespace {

ProcessLogRow readProcessRow(sqlite3_stmt* stmt) {
    ProcessLogRow row;
    row.id = sqlite3_column_int64(stmt, 0);
    row.date = columnDate(stmt, 1);
    row.reason = columnInt(stmt, 2);
    for (int i = 0; i < 4; ++i)
        row.info[size_t(i)] = columnText(stmt, 3 + i);
    row.application = columnText(stmt, 7);
    row.mode = columnInt(stmt, 8);
    return row;
}

template <typename Row>
std::vector<Row> readRows(sqlite3_stmt* stmt, int64_t afterId, size_t limit, Row (*read)(sqlite3_stmt*)) {
    std::vector<Row> rows;
    sqlite3_bind_int64(stmt, 1, afterId);
    sqlite3_bind_int64(stmt, 2, int64_t(std::min<size_t>(limit, LogDatabase::kAllRows)));
    while (sqlite3_step(stmt) == SQLITE_ROW)
        rows.push_back(read(stmt));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return rows;
}

} // namespace

std::string logDatabasePath() {
    return dataFolder() + "hvlog.db";
}

void LogDatabase::StatementDeleter::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

LogDatabase::LogDatabase(LogDatabaseOptions options) : m_options(std::move(options)) {}

LogDatabase::~LogDatabase() {
    close();
}

void LogDatabase::setRetention(const LogRetention& bounds) {
    std::lock_guard lock(m_lock);
    m_retention = bounds;
    if (m_db)
        requestTrim();
}

bool LogDatabase::open(const std::string& path) {
    std::lock_guard lock(m_lock);
    if (m_db)
        return true;
    m_path = path;
    // Logging is never worth stopping the firewall for: when the file cannot be opened the log stays
    // absent, the controller runs on, and a later row tries again.
    if (connectOrRenew() == Outcome::Done) {
        requestTrim();
        return true;
    }
    failing(lastError());
    closeConnection();
    return false;
}

LogDatabase::Outcome LogDatabase::outcomeOf(int sqliteResult) {
    switch (sqliteResult & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return Outcome::Done;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Outcome::Damaged;
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_NOLFS:
        return Outcome::Unavailable;
    default:
        return Outcome::RowLost;
    }
}

LogDatabase::Outcome LogDatabase::connectOrRenew() {
    const Outcome outcome = connect(m_path);
    if (outcome != Outcome::Damaged)
        return outcome;
    return renewDamaged(lastError()) ? Outcome::Done : Outcome::Unavailable;
}

// A damaged file is kept aside and a new one started in its place, with the connection up again.
bool LogDatabase::renewDamaged(const std::string& reason) {
    closeConnection();
    const std::optional<std::string> aside = moveDamagedLogAside(m_path, m_options.wallNow());
    if (!aside) {
        m_error = "damaged (" + reason + "), and it cannot be moved aside";
        return false;
    }
    say("the log database " + m_path + " is damaged (" + reason + "): kept as " + *aside +
        ", and a new log is started");
    return connect(m_path) == Outcome::Done;
}

LogDatabase::Outcome LogDatabase::connect(const std::string& path) {
    closeConnection();
    m_error.clear();
    const Outcome outcome = openFile(path);
    if (outcome != Outcome::Done) {
        if (m_error.empty())
            m_error = m_db ? sqlite3_errmsg(m_db) : "cannot be opened";
        closeConnection();
    }
    return outcome;
}

LogDatabase::Outcome LogDatabase::openFile(const std::string& path) {
    // The file is the user's own: the data folder is per user, and nobody else has reason to read or
    // change what the firewall logged. A file made here gets the owner-only mode before SQLite first
    // writes to it; one an earlier version left open to others is closed to them.
    if (!fileExists(path) && !writeOwnerOnlyFile(path, std::string_view())) {
        m_error = "cannot be created";
        return Outcome::Unavailable;
    }
    restrictDatabaseToOwner(path);
    // SQLite would open a file it may not write read-only without a word, and leave behind an index
    // file the next writer cannot use; such a file is not opened at all.
    if (std::string problem = writeAccessProblem(path); !problem.empty()) {
        m_error = std::move(problem);
        return Outcome::Unavailable;
    }
    const int opened =
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (opened != SQLITE_OK)
        return outcomeOf(opened);
    int probeError = SQLITE_OK;
    const LogFileState state = probeLogFile(m_db, probeError);
    if (state == LogFileState::Unreadable) {
        const Outcome outcome = outcomeOf(probeError);
        return outcome == Outcome::Done || outcome == Outcome::RowLost ? Outcome::Unavailable : outcome;
    }
    if (sqlite3_db_readonly(m_db, "main") == 1) {
        m_error = "read-only";
        return Outcome::Unavailable;
    }
    sqlite3_exec(m_db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(m_db, int(m_options.lockWait.count()));
    if (state == LogFileState::Empty && !createLogSchema(m_db)) {
        const Outcome outcome = outcomeOf(sqlite3_errcode(m_db));
        return outcome == Outcome::Damaged ? outcome : Outcome::Unavailable;
    }
    // A database made by some other means may lack a table: its rows are then dropped, while the
    // other table is still written.
    m_insertPacket = prepare(kInsertPacketRowSql);
    m_insertProcess = prepare(kInsertProcessRowSql);
    m_selectPackets = prepare(kSelectPacketRowsSql);
    m_selectProcesses = prepare(kSelectProcessRowsSql);
    return Outcome::Done;
}

std::string LogDatabase::lastError() const {
    if (!m_error.empty())
        return m_error;
    return m_db ? sqlite3_errmsg(m_db) : "cannot be opened";
}

LogDatabase::Statement LogDatabase::prepare(const char* sql) const {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return Statement(stmt);
}

bool LogDatabase::isConnected() const {
    std::lock_guard lock(m_lock);
    return m_db != nullptr;
}

void LogDatabase::close() {
    // The removal thread takes m_lock for each batch, so it is stopped before m_lock is taken here.
    stopTrimmer();
    std::lock_guard lock(m_lock);
    closeConnection();
    m_path.clear();
    m_failing = false;
}

void LogDatabase::closeConnection() {
    m_insertPacket.reset();
    m_insertProcess.reset();
    m_selectPackets.reset();
    m_selectProcesses.reset();
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void LogDatabase::logPacket(const CHVPacket& packet) {
    insertPacketRow(packetLogRow(packet));
}

void LogDatabase::logPacket(const CHVPacket& packet, std::string_view application) {
    PacketLogRow row = packetLogRow(packet);
    row.application.reset();
    if (!application.empty())
        row.application = std::string(application);
    insertPacketRow(row);
}

void LogDatabase::logEmailCommand(std::string_view commandLine) {
    insertPacketRow(emailLogRow(commandLine, m_options.localNow()));
}

void LogDatabase::logProcessEvent(const ProcessActivity& activity, std::string_view info0,
                                  std::string_view info1, std::string_view info2, std::string_view info3) {
    insertProcessRow(processLogRow(activity, info0, info1, info2, info3));
}

void LogDatabase::insertPacketRow(const PacketLogRow& row) {
    executeRow(&LogDatabase::m_insertPacket, [&row](sqlite3_stmt* stmt) {
        bindDate(stmt, 1, row.date);
        sqlite3_bind_int(stmt, 2, row.direction);
        sqlite3_bind_int(stmt, 3, row.localIp);
        sqlite3_bind_int(stmt, 4, row.localPort);
        sqlite3_bind_int(stmt, 5, row.remoteIp);
        sqlite3_bind_int(stmt, 6, row.remotePort);
        sqlite3_bind_int(stmt, 7, row.protocol);
        if (row.application)
            bindText(stmt, 8, *row.application);
        else
            sqlite3_bind_null(stmt, 8);
    });
}

void LogDatabase::insertProcessRow(const ProcessLogRow& row) {
    executeRow(&LogDatabase::m_insertProcess, [&row](sqlite3_stmt* stmt) {
        bindDate(stmt, 1, row.date);
        sqlite3_bind_int(stmt, 2, row.reason);
        for (int i = 0; i < 4; ++i)
            bindText(stmt, 3 + i, row.info[size_t(i)]);
        bindText(stmt, 7, row.application);
        sqlite3_bind_int(stmt, 8, row.mode);
    });
}

bool LogDatabase::lockFor(std::unique_lock<std::timed_mutex>& lock) {
    // One budget covers both locks: whatever the row waited for this process's lock is taken off
    // what it may wait for the file's lock, so no row holds up the caller for longer than lockWait.
    const Clock::time_point deadline = Clock::now() + m_options.lockWait;
    const bool turn = m_turns.writerArrives(deadline);
    const bool locked = turn && lock.try_lock_until(deadline);
    m_turns.writerLeaves();
    if (!locked)
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (m_db)
        sqlite3_busy_timeout(m_db, int(std::max<int64_t>(left.count(), 1)));
    return true;
}

void LogDatabase::executeRow(Statement LogDatabase::*which, const std::function<void(sqlite3_stmt*)>& bind) {
    std::unique_lock lock(m_lock, std::defer_lock);
    if (!lockFor(lock) || m_path.empty())
        return;
    if (!mayTry()) {
        ++m_droppedWhileFailing;
        ++m_droppedInAll;
        return;
    }
    Outcome outcome = stepRow(which, bind);
    // The row that met the damage goes into the new log.
    if (outcome == Outcome::Damaged)
        outcome = renewDamaged(lastError()) ? stepRow(which, bind) : Outcome::Unavailable;
    settle(outcome);
}

LogDatabase::Outcome LogDatabase::stepRow(Statement LogDatabase::*which,
                                          const std::function<void(sqlite3_stmt*)>& bind) {
    sqlite3_stmt* stmt = (this->*which).get();
    if (!stmt)
        return Outcome::RowLost;
    bind(stmt);
    const int result = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return outcomeOf(result);
}

bool LogDatabase::mayTry() {
    if (!m_failing)
        return m_db != nullptr;
    const Clock::time_point now = m_options.steadyNow();
    if (now < m_retryAt)
        return false;
    m_retryAt = now + m_options.retryInterval;
    if (m_db)
        return true;
    return connectOrRenew() == Outcome::Done;
}

void LogDatabase::settle(Outcome outcome) {
    switch (outcome) {
    case Outcome::Done:
        if (m_failing)
            say("the log database " + m_path + " is written again; " + std::to_string(m_droppedWhileFailing) +
                " rows were dropped while it could not be");
        m_failing = false;
        m_droppedWhileFailing = 0;
        if (++m_rowsSinceTrim >= m_options.rowsBetweenTrims) {
            m_rowsSinceTrim = 0;
            requestTrim();
        }
        break;
    case Outcome::RowLost:
        break;
    case Outcome::Damaged:
    case Outcome::Unavailable:
        failing(lastError());
        ++m_droppedWhileFailing;
        ++m_droppedInAll;
        // The next try opens the file afresh: a connection that met a read-only file stays read-only.
        closeConnection();
        break;
    }
}

// Said once when the file starts failing; rows are then dropped, and tried again at most once per
// retry interval, until one is written.
void LogDatabase::failing(const std::string& reason) {
    if (!m_failing)
        say("the log database " + m_path + " cannot be written (" + reason +
            "): rows are dropped, and writing is tried again on the next row after " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(m_options.retryInterval).count()) +
            " seconds");
    m_failing = true;
    m_retryAt = m_options.steadyNow() + m_options.retryInterval;
}

uint64_t LogDatabase::rowsDropped() const {
    const std::lock_guard lock(m_lock);
    return m_droppedInAll;
}

void LogDatabase::say(const std::string& line) const {
    if (m_options.report)
        m_options.report(line);
    else
        trace("%s", line.c_str());
}

void LogDatabase::requestTrim() {
    if (!m_retention)
        return;
    std::lock_guard wake(m_trimMutex);
    m_trimWanted = true;
    if (!m_trimmer.joinable()) {
        m_stopTrimmer = false;
        m_turns.restart();
        m_trimmer = std::thread([this] { trimLoop(); });
    }
    m_trimWake.notify_one();
}

void LogDatabase::stopTrimmer() {
    {
        std::lock_guard wake(m_trimMutex);
        if (!m_trimmer.joinable())
            return;
        m_stopTrimmer = true;
        m_trimWanted = false;
    }
    m_turns.stop();
    m_trimWake.notify_one();
    m_trimmer.join();
    m_trimmer = std::thread();
    std::lock_guard wake(m_trimMutex);
    m_trimRunning = false;
    m_trimIdle.notify_all();
}

bool LogDatabase::waitUntilTrimmed(std::chrono::milliseconds bound) {
    std::unique_lock wake(m_trimMutex);
    return m_trimIdle.wait_for(wake, bound, [this] { return !m_trimWanted && !m_trimRunning; });
}

void LogDatabase::trimLoop() {
    std::unique_lock wake(m_trimMutex);
    for (;;) {
        m_trimWake.wait(wake, [this] { return m_trimWanted || m_stopTrimmer; });
        if (m_stopTrimmer)
            return;
        m_trimWanted = false;
        m_trimRunning = true;
        wake.unlock();
        trimPass();
        wake.lock();
        m_trimRunning = false;
        m_trimIdle.notify_all();
    }
}

// One small transaction at a time, each under the write lock, until nothing is past the bounds. A
// failure ends the pass: a damaged file is renewed, anything else is left to the writes to find.
void LogDatabase::trimPass() {
    TrimTally removed;
    while (!m_stopTrimmer && trimStep(removed)) {
    }
    sayTrimmed(removed);
}

// One removal step; false when the pass is over.
bool LogDatabase::trimStep(TrimTally& removed) {
    if (!m_turns.batchArrives())
        return false;
    std::lock_guard lock(m_lock);
    m_turns.batchHasLock();
    if (!m_db || !m_retention)
        return false;
    sqlite3_busy_timeout(m_db, int(m_options.lockWait.count()));
    const OleDateTime today = m_options.localNow();
    LogRetention bounds = *m_retention;
    if (!today.valid)
        bounds.maxAgeDays = today.value + 1; // no age bound without a time to count it from
    const TrimStep step = trimLogOnce(m_db, bounds, today.value, m_options.trimBatchRows);
    removed.bounds = bounds;
    removed.today = today.value;
    removed.add(step);
    const Outcome outcome = outcomeOf(step.result);
    if (outcome == Outcome::Damaged) {
        if (!renewDamaged(lastError()))
            failing(lastError());
        return false;
    }
    return outcome == Outcome::Done && step.removed > 0;
}

// A pass that emptied the log or took many rows says so: the history it took may be missed.
void LogDatabase::sayTrimmed(const TrimTally& removed) {
    if (removed.total() == 0)
        return;
    std::string line;
    {
        std::lock_guard lock(m_lock);
        const bool emptied = m_db && logIsEmpty(m_db);
        if (isWorthSaying(removed, emptied))
            line = trimMessage(m_path, removed, emptied);
    }
    if (!line.empty())
        say(line);
}

std::vector<PacketLogRow> LogDatabase::packetRows(int64_t afterId, size_t limit) {
    std::unique_lock lock(m_lock, std::defer_lock);
    if (!lockFor(lock) || !m_selectPackets)
        return {};
    return readRows(m_selectPackets.get(), afterId, limit, &readPacketRow);
}

std::vector<ProcessLogRow> LogDatabase::processRows(int64_t afterId, size_t limit) {
    std::unique_lock lock(m_lock, std::defer_lock);
    if (!lockFor(lock) || !m_selectProcesses)
        return {};
    return readRows(m_selectProcesses.get(), afterId, limit, &readProcessRow);
}

} // namespace hv
