#include "logging/LogRetention.h"

#include "logging/PacketTime.h"
#include "platform/RegistryValues.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

namespace hv {

namespace {

constexpr const char* kTables[] = {"evLog", "evLogPI"};

std::optional<int64_t> singleInteger(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::optional<int64_t> value;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
}

// Runs one DELETE with its parameters bound; the rows it removed.
TrimStep runDelete(sqlite3* db, const std::string& sql, size_t batchRows, std::optional<double> before) {
    sqlite3_stmt* stmt = nullptr;
    TrimStep step;
    step.result = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (step.result != SQLITE_OK) {
        // A table the file lacks (a database made by other means) has nothing to remove.
        sqlite3_finalize(stmt);
        step.result = sqlite3_errcode(db) == SQLITE_ERROR ? SQLITE_OK : step.result;
        return step;
    }
    sqlite3_bind_int64(stmt, 1, int64_t(batchRows));
    if (before)
        sqlite3_bind_double(stmt, 2, *before);
    step.result = sqlite3_step(stmt);
    if (step.result == SQLITE_DONE) {
        step.result = SQLITE_OK;
        step.removed = size_t(sqlite3_changes(db));
    }
    sqlite3_finalize(stmt);
    return step;
}

// Rows are removed by identifier, oldest first: the identifier order is the order they were written
// in, and it is the table's own index, so no step reads more than its batch.
std::string oldestRows(const char* table) {
    return std::string("SELECT evID FROM ") + table + " ORDER BY evID LIMIT ?1";
}

TrimStep removeOlderThan(sqlite3* db, double before, size_t batchRows) {
    for (const char* table : kTables) {
        // Among the oldest rows, those past the bound; a row dated later (a clock set back) or
        // without a date stays, and the step moves on past it.
        const TrimStep step = runDelete(db,
                                        std::string("DELETE FROM ") + table + " WHERE evID IN (" +
                                            oldestRows(table) + ") AND evDate < ?2",
                                        batchRows, before);
        if (step.removed > 0 || step.result != SQLITE_OK)
            return step;
    }
    return {};
}

// The table whose oldest row is the older: a row without a date counts as oldest, and a table that
// is empty or missing is never chosen.
const char* tableWithTheOldestRow(sqlite3* db) {
    const char* chosen = nullptr;
    std::optional<double> chosenDate;
    for (const char* table : kTables) {
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = std::string("SELECT evDate FROM ") + table + " ORDER BY evID LIMIT 1";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const std::optional<double> date = sqlite3_column_type(stmt, 0) == SQLITE_NULL
                                                   ? std::nullopt
                                                   : std::optional<double>(sqlite3_column_double(stmt, 0));
            if (!chosen || (chosenDate && (!date || *date < *chosenDate))) {
                chosen = table;
                chosenDate = date;
            }
        }
        sqlite3_finalize(stmt);
    }
    return chosen;
}

// The calendar date of an automation date: days since 30 December 1899, counted backwards before it
// with the time of day added as a positive fraction, so the whole days are the date.
std::string dateText(double oleDate) {
    using namespace std::chrono;
    const year_month_day date{kOleDateEpoch + days{int64_t(oleDate)}};
    char text[32];
    std::snprintf(text, sizeof(text), "%04d-%02u-%02u", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()));
    return text;
}

// The size bound as it is set: in megabytes (a bound set below one, as tests do, in kilobytes).
std::string sizeText(uint64_t bytes) {
    return bytes % (1u << 20) == 0 ? std::to_string(bytes >> 20) + " MB"
                                   : std::to_string(bytes >> 10) + " KB";
}

uint32_t boundedDword(Registry& reg, const char* name, uint32_t fallback, uint32_t maximum) {
    const std::optional<uint32_t> stored = readDword(reg, RegRoot::CurrentUser, kLogDatabaseKey, name);
    return stored && *stored >= 1 && *stored <= maximum ? *stored : fallback;
}

} // namespace

LogRetention readLogRetention(Registry& reg) {
    LogRetention bounds;
    bounds.maxBytes = uint64_t(boundedDword(reg, kLogMaxSizeValue, kDefaultLogMaxSizeMB, kMaxLogMaxSizeMB))
                      << 20;
    bounds.maxAgeDays = boundedDword(reg, kLogMaxAgeValue, kDefaultLogMaxAgeDays, kMaxLogMaxAgeDays);
    return bounds;
}

uint64_t logBytesInUse(sqlite3* db) {
    const auto pages = singleInteger(db, "PRAGMA page_count");
    const auto freePages = singleInteger(db, "PRAGMA freelist_count");
    const auto pageSize = singleInteger(db, "PRAGMA page_size");
    if (!pages || !freePages || !pageSize || *pages < *freePages)
        return 0;
    return uint64_t(*pages - *freePages) * uint64_t(*pageSize);
}

TrimStep trimLogOnce(sqlite3* db, const LogRetention& bounds, double today, size_t batchRows) {
    TrimStep aged = removeOlderThan(db, today - bounds.maxAgeDays, batchRows);
    if (aged.removed > 0 || aged.result != SQLITE_OK) {
        aged.reason = TrimReason::Age;
        return aged;
    }
    if (logBytesInUse(db) <= bounds.maxBytes)
        return {};
    const char* table = tableWithTheOldestRow(db);
    if (!table)
        return {};
    TrimStep oldest =
        runDelete(db, std::string("DELETE FROM ") + table + " WHERE evID IN (" + oldestRows(table) + ")",
                  batchRows, std::nullopt);
    oldest.reason = TrimReason::Size;
    return oldest;
}

void TrimTally::add(const TrimStep& step) {
    if (step.reason == TrimReason::Age)
        pastAge += step.removed;
    else if (step.reason == TrimReason::Size)
        pastSize += step.removed;
}

bool isWorthSaying(const TrimTally& tally, bool logEmptied) {
    return tally.total() > 0 && (logEmptied || tally.total() >= kManyRemovedRows);
}

std::string trimMessage(const std::string& path, const TrimTally& tally, bool logEmptied) {
    std::ostringstream line;
    line << "removed " << tally.total() << " rows of the log database " << path << ":";
    if (tally.pastAge > 0)
        line << " " << tally.pastAge << " older than " << tally.bounds.maxAgeDays << " days (dated before "
             << dateText(tally.today - tally.bounds.maxAgeDays) << ", as this computer's clock says today is "
             << dateText(tally.today) << ")";
    if (tally.pastAge > 0 && tally.pastSize > 0)
        line << " and";
    if (tally.pastSize > 0)
        line << " " << tally.pastSize << " of its oldest rows while it held more than "
             << sizeText(tally.bounds.maxBytes);
    if (logEmptied)
        line << "; the log is empty now";
    return line.str();
}

bool logIsEmpty(sqlite3* db) {
    for (const char* table : kTables)
        if (singleInteger(db, std::string("SELECT 1 FROM ") + table + " LIMIT 1"))
            return false;
    return true;
}

} // namespace hv
