#include "logging/LogDatabase.h"

#include "logging/LogSchema.h"
#include "logging/Packet.h"
#include "platform/Diagnostics.h"
#include "platform/Files.h"

#include <algorithm>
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

bool LogDatabase::open(const std::string& path) {
    std::lock_guard lock(m_lock);
    if (m_db)
        return true;
    // Logging is never worth stopping the firewall for: when the file cannot be opened the log stays
    // absent and the controller runs on.
    if (connect(path))
        return true;
    closeConnection();
    return false;
}

bool LogDatabase::connect(const std::string& path) {
    // The file is the user's own: the data folder is per user, and nobody else has reason to read or
    // change what the firewall logged. A file made here gets the owner-only mode before SQLite first
    // writes to it; one an earlier version left open to others is closed to them.
    if (!fileExists(path) && !writeOwnerOnlyFile(path, std::string_view()))
        return false;
    restrictDatabaseToOwner(path);
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK)
        return false;
    const LogFileState state = probeLogFile(m_db);
    if (state == LogFileState::Unreadable)
        return false;
    sqlite3_exec(m_db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(m_db, int(m_options.lockWait.count()));
    if (state == LogFileState::Empty && !createLogSchema(m_db))
        return false;
    // A database made by some other means may lack a table: its rows are then dropped, while the
    // other table is still written.
    m_insertPacket = prepare(kInsertPacketRowSql);
    m_insertProcess = prepare(kInsertProcessRowSql);
    m_selectPackets = prepare(kSelectPacketRowsSql);
    m_selectProcesses = prepare(kSelectProcessRowsSql);
    return true;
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
    std::lock_guard lock(m_lock);
    closeConnection();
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
    if (!lock.try_lock_until(deadline))
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (m_db)
        sqlite3_busy_timeout(m_db, int(std::max<int64_t>(left.count(), 1)));
    return true;
}

void LogDatabase::executeRow(Statement LogDatabase::*which, const std::function<void(sqlite3_stmt*)>& bind) {
    std::unique_lock lock(m_lock, std::defer_lock);
    if (!lockFor(lock))
        return;
    sqlite3_stmt* stmt = (this->*which).get();
    if (!stmt)
        return;
    bind(stmt);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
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
