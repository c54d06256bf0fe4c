#pragma once

// How much history the log database keeps, and the step that removes the rest.
//
// A long scan or a flood writes a row per packet; without a bound the log would fill the disk. Two
// bounds hold it: an age (rows older than it go) and a size (while the database holds more, its
// oldest rows go), whichever is reached first. The defaults, a year and 1 GB, keep any history a
// person would look back at: a year of an ordinary desktop's log is a few megabytes, and 1 GB holds
// several million rows.
//
// The bounds live in a key of the log's own, HKCU\SOFTWARE\NVL, Inc.\Halvane 6.0\Log Database:
//   MaxSizeMB   REG_DWORD  megabytes, 1 to 1048576 (1 TB); default 1024
//   MaxAgeDays  REG_DWORD  days, 1 to 36500 (a hundred years); default 365
// A value that is missing, not a DWORD or out of its range leaves the default. Nothing writes them
// but the user (halvane-reg set).
//
// The size is what the database's pages in use hold. Space freed by removed rows is reused by new
// rows rather than given back, so the file stops growing at about the bound instead of shrinking;
// its write-ahead log adds at most a few megabytes beside it.

#include "platform/Registry.h"

#include <cstddef>
#include <cstdint>
#include <sqlite3.h>
#include <string>

namespace hv {

inline constexpr char kLogDatabaseKey[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\Log Database";
inline constexpr char kLogMaxSizeValue[] = "MaxSizeMB";
inline constexpr char kLogMaxAgeValue[] = "MaxAgeDays";

inline constexpr uint32_t kDefaultLogMaxSizeMB = 1024;
inline constexpr uint32_t kMaxLogMaxSizeMB = 1024 * 1024;
inline constexpr uint32_t kDefaultLogMaxAgeDays = 365;
inline constexpr uint32_t kMaxLogMaxAgeDays = 36500;

struct LogRetention {
    uint64_t maxBytes = uint64_t(kDefaultLogMaxSizeMB) << 20;
    double maxAgeDays = kDefaultLogMaxAgeDays; // in the automation dates' unit

    bool operator==(const LogRetention&) const = default;
};

// The stored bounds, each falling back to its default.
LogRetention readLogRetention(Registry& reg);

enum class TrimReason { None, Age, Size };

// One small removal: at most `batchRows` of the oldest rows of one table, those older than the age
// bound first, else, while the database holds more than the size bound, the oldest rows whatever
// their age (of the table whose oldest row is older). `today` is the current local automation date.
struct TrimStep {
    size_t removed = 0; // 0: nothing more to remove
    int result = SQLITE_OK;
    TrimReason reason = TrimReason::None; // which bound the removed rows were past
};
TrimStep trimLogOnce(sqlite3* db, const LogRetention& bounds, double today, size_t batchRows);

// What one removal pass (the steps until nothing more is to go) took away, by bound.
struct TrimTally {
    uint64_t pastAge = 0;
    uint64_t pastSize = 0;
    LogRetention bounds; // as the last step applied them
    double today = 0;    // the automation date the age was counted from
    void add(const TrimStep& step);
    uint64_t total() const { return pastAge + pastSize; }
};

// A pass is said in the log's messages when it leaves the log empty or takes at least this many
// rows: a clock set years ahead, or bounds made smaller, take away history that the user would
// otherwise miss without a word. The passes that keep a log at its bounds take a few hundred rows
// and are not said.
inline constexpr uint64_t kManyRemovedRows = 10000;
bool isWorthSaying(const TrimTally& tally, bool logEmptied);
// The line that says it: how many rows went, past which bound (with the dates the age bound drew
// the line at, by the computer's clock), and whether the log is empty now.
std::string trimMessage(const std::string& path, const TrimTally& tally, bool logEmptied);

// True when neither table holds a row (or the file lacks them).
bool logIsEmpty(sqlite3* db);

// The bytes the database's pages in use hold; 0 when it cannot be read.
uint64_t logBytesInUse(sqlite3* db);

} // namespace hv
