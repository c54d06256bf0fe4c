#include "logging/LogSchema.h"

namespace hv {

namespace {

// AUTOINCREMENT keeps an identifier from ever being handed out twice, also after the newest rows
// were deleted by some other program.
constexpr const char* kCreateSchemaSql = R"sql(
BEGIN IMMEDIATE;
CREATE TABLE evLog (
    evID INTEGER PRIMARY KEY AUTOINCREMENT,
    evDate REAL,
    evDirection INTEGER,
    evLocalIP INTEGER,
    evLocalPort INTEGER,
    evRemoteIP INTEGER,
    evRemotePort INTEGER,
    evProtocol INTEGER,
    evApplication TEXT COLLATE NOCASE
);
CREATE INDEX evLog_appID ON evLog (evApplication ASC);
CREATE TABLE evLogPI (
    evID INTEGER PRIMARY KEY AUTOINCREMENT,
    evDate REAL,
    evReason INTEGER,
    evApplication TEXT COLLATE NOCASE,
    evInfo0 TEXT,
    evInfo1 TEXT,
    evInfo2 TEXT,
    evInfo3 TEXT,
    evMode INTEGER
);
CREATE INDEX evLogPI_appID ON evLogPI (evApplication ASC);
COMMIT;
)sql";

} // namespace

LogFileState probeLogFile(sqlite3* db, int& error) {
    // Reading the schema is the first thing that touches the file's content: a file that is not a
    // database fails here, before anything has been written to it.
    sqlite3_stmt* stmt = nullptr;
    LogFileState state = LogFileState::Unreadable;
    error = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr);
    if (error == SQLITE_OK) {
        error = sqlite3_step(stmt);
        if (error == SQLITE_ROW)
            state = sqlite3_column_int64(stmt, 0) == 0 ? LogFileState::Empty : LogFileState::InUse;
    }
    sqlite3_finalize(stmt);
    return state;
}

bool createLogSchema(sqlite3* db) {
    if (sqlite3_exec(db, kCreateSchemaSql, nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

} // namespace hv
