#pragma once

// The tables of the firewall log database. The report viewer reads them by these names and columns.
//
// Column types: the automation date is a REAL, every whole number an INTEGER, every text TEXT. The
// application column compares without regard to case, as application paths do everywhere else in
// the program. SQLite keeps index names in one name space per database, so the two indexes on the
// application column are named after their tables: evLog_appID and evLogPI_appID.

#include "logging/LogRows.h"

#include <sqlite3.h>

namespace hv {

enum class LogFileState {
    Unreadable, // not a database, or it cannot be read; `error` then holds SQLite's result code
    Empty,      // a new or zero-length file: no schema at all
    InUse,      // holds a schema, which is used as it is
};
LogFileState probeLogFile(sqlite3* db, int& error);

// Creates both tables and their indexes in one transaction; false, with nothing created, on failure.
bool createLogSchema(sqlite3* db);

// The statements the log database prepares once and keeps for the run.
inline constexpr const char* kInsertPacketRowSql =
    "INSERT INTO evLog (evDate, evDirection, evLocalIP, evLocalPort, evRemoteIP, evRemotePort, evProtocol, "
    "evApplication) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
inline constexpr const char* kInsertProcessRowSql =
    "INSERT INTO evLogPI (evDate, evReason, evInfo0, evInfo1, evInfo2, evInfo3, evApplication, evMode) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
inline constexpr const char* kSelectPacketRowsSql =
    "SELECT evID, evDate, evDirection, evLocalIP, evLocalPort, evRemoteIP, evRemotePort, evProtocol, "
    "evApplication FROM evLog WHERE evID > ?1 ORDER BY evID LIMIT ?2";
inline constexpr const char* kSelectProcessRowsSql =
    "SELECT evID, evDate, evReason, evInfo0, evInfo1, evInfo2, evInfo3, evApplication, evMode "
    "FROM evLogPI WHERE evID > ?1 ORDER BY evID LIMIT ?2";

// The row kSelectPacketRowsSql's statement stands on.
PacketLogRow readPacketRow(sqlite3_stmt* stmt);

} // namespace hv
