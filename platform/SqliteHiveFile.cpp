#include "platform/SqliteHiveFile.h"

#include "platform/Files.h"
#include "platform/LocalTime.h"
#include "platform/SqliteHiveRecovery.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

// A file holds two tables, keys (id, parent, name) with the root as the implicit key 0, and vals (id,
// key, name, type, data). Names carry the NOCASE collation, so they compare and sort with ASCII letters
// folded to lower case while keeping the spelling first written. A value's row id grows with each new
// value and an update keeps it, which gives the creation order of the enumeration.
//
// Files use write-ahead logging with synchronous=FULL: a save that reported success survives a power
// failure as well as a killed process. Other processes (halvane-reg beside the controller) may use the
// same files; a writer waits up to five seconds for another one to finish.
//
// Each open runs SQLite's quick integrity check. A file that fails it, or that SQLite does not take
// for a database at all, or that is empty, is damaged: it is renamed to "<file>.damaged-<date>-<time>"
// with its -wal and -shm files and kept, and what can be read of it is copied into a new file. A file
// that cannot be written is opened read-only: the store starts and can be read, and every change to
// that root fails.

namespace hv {

namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE,
    UNIQUE(parent, name));
CREATE TABLE IF NOT EXISTS vals(
    id INTEGER PRIMARY KEY,
    key INTEGER NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, name));
CREATE INDEX IF NOT EXISTS vals_by_key ON vals(key);
PRAGMA user_version = 1;
)sql";

// What a connection's first use found.
enum class Verdict {
    Usable,
    Damaged,      // SQLite reports the file corrupt or not a database, or the integrity check failed
    LaterVersion, // written by a later version of the program: left alone rather than misread
    Failed,       // anything else, mostly a file or folder that cannot be written
};

struct Check {
    Verdict verdict = Verdict::Usable;
    std::string reason;
};

std::string errnoText(int error) {
    return std::strerror(error);
}

// SQLite's message for the connection's last failure, with the system's when there was one.
std::string sqliteReason(sqlite3* db) {
    std::string reason = sqlite3_errmsg(db);
    if (const int system = sqlite3_system_errno(db); system != 0)
        reason += ": " + errnoText(system);
    return reason;
}

Check failure(sqlite3* db, int rc) {
    const int primary = rc & 0xff;
    const bool damaged = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    return {damaged ? Verdict::Damaged : Verdict::Failed, sqliteReason(db)};
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<off_t> sizeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_size;
}

sqlite3* openConnection(const std::string& name, int flags, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        error = db ? sqliteReason(db) : "out of memory";
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return db;
}

sqlite3* openForWriting(const std::string& file, std::string& error) {
    sqlite3* db = openConnection(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    // SQLite makes the file with the umask's permissions, and its journal files later with the
    // file's own: taking others' access away first keeps them all the user's alone.
    if (db)
        restrictDatabaseToOwner(file);
    return db;
}

void closeConnection(sqlite3*& db) {
    sqlite3_close_v2(db);
    db = nullptr;
}

// Reads the version of the tables; -1 when it cannot be read.
Check readVersion(sqlite3* db, int& version) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        version = rc == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW)
        return failure(db, rc);
    if (version > kHiveSchemaVersion)
        return {Verdict::LaterVersion, "it was written by a later version of Halvane"};
    return {};
}

Check exec(sqlite3* db, const std::string& sql) {
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? Check{} : failure(db, rc);
}

// Readies a connection that may write: journal settings, and the tables when the file is new.
Check setUpForWriting(sqlite3* db) {
    int version = -1;
    Check check = readVersion(db, version);
    if (check.verdict != Verdict::Usable)
        return check;
    check = exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL");
    if (check.verdict != Verdict::Usable || version == kHiveSchemaVersion)
        return check;
    check = exec(db, std::string("BEGIN IMMEDIATE;") + kSchema + "COMMIT;");
    if (check.verdict != Verdict::Usable)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return check;
}

// SQLite's quick integrity check: every page of every table and index is read and its structure
// checked, without cross-checking the indexes against the tables.
Check quickCheck(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    std::string result;
    if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)))
            result = text;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW)
        return failure(db, rc);
    if (result == "ok")
        return {};
    // The check's report may span lines and name the database; the message keeps one line.
    constexpr std::string_view kPrefix = "*** in database main ***\n";
    if (result.starts_with(kPrefix))
        result.erase(0, kPrefix.size());
    for (char& c : result) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return {Verdict::Damaged, "the integrity check failed: " + result};
}

// An empty file is no first start: the store writes its tables before anything else, so a file
// left empty lost everything it held. A write-ahead log beside it may still hold the content.
bool isEmptyFile(const std::string& file) {
    const auto size = sizeOf(file);
    return size && *size == 0 && sizeOf(file + "-wal").value_or(0) == 0;
}

// True when another process has the file open. SQLite keeps a read lock on a byte of a range at 1 GiB
// (the "shared" lock bytes) for as long as a connection to a write-ahead-logged file is open; a
// process's own locks never show here.
bool inUseElsewhere(const std::string& file) {
    constexpr off_t kPendingByte = 0x40000000;
    constexpr off_t kLockBytes = 512;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kPendingByte;
    lock.l_len = kLockBytes;
    const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// "<file>.damaged-YYYYMMDD-HHMMSS" in local time, with a counter when that name is taken.
std::string asideName(const std::string& file) {
    const std::tm tm = localTime(std::time(nullptr)).value_or(std::tm{});
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string name = file + ".damaged-" + stamp;
    for (int n = 2; exists(name); ++n)
        name = file + ".damaged-" + stamp + "-" + std::to_string(n);
    return name;
}

constexpr const char* kSideFiles[] = {"-wal", "-shm"};

// Renames the file and its side files; false, with the reason, when the file itself cannot be moved.
bool moveFileSet(const std::string& from, const std::string& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = errnoText(errno);
        return false;
    }
    for (const char* side : kSideFiles) {
        if (exists(from + side))
            ::rename((from + side).c_str(), (to + side).c_str());
    }
    return true;
}

void removeFileSet(const std::string& file) {
    ::unlink(file.c_str());
    for (const char* side : kSideFiles)
        ::unlink((file + side).c_str());
}

// An empty root held in memory, with the tables of a file.
sqlite3* openMemoryHive(std::string& error) {
    sqlite3* db = openConnection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (db && sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqliteReason(db);
        closeConnection(db);
    }
    return db;
}

// The URI that opens a file as immutable: SQLite then reads it without locks and without the shared
// memory file that a write-ahead-logged file otherwise needs beside it.
std::string immutableUri(const std::string& file) {
    std::string uri = "file:";
    for (unsigned char c : file) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += char(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri + "?immutable=1";
}

std::string countText(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string recoveredText(const RecoveredRows& rows) {
    std::string text =
        countText(rows.keys, "key", "keys") + " and " + countText(rows.values, "value", "values");
    if (rows.droppedKeys + rows.droppedValues > 0)
        text += " (" + countText(rows.droppedKeys, "key", "keys") + " and " +
                countText(rows.droppedValues, "value", "values") +
                " that were read but hung below an unreadable key or were malformed were left out)";
    return text;
}

// A read-only copy in memory of what can be read of a damaged file that cannot be replaced.
HiveFile recoverIntoMemory(const std::string& file, const std::string& what) {
    HiveFile result;
    std::string error;
    result.db = openMemoryHive(error);
    if (!result.db) {
        result.error = "cannot recover the settings file " + file + ": " + error;
        return result;
    }
    const RecoveredRows rows = recoverHiveRows(file, result.db);
    result.readOnly = true;
    result.notes.push_back(what + ": the " + recoveredText(rows) +
                           " that could be read are used read-only, and changes to them will not be saved");
    return result;
}

// A root that holds nothing and cannot be written, for a file that does not exist or was never given
// its tables, in a place where it cannot be created.
HiveFile emptyReadOnly(const std::string& file, const std::string& why) {
    HiveFile result;
    result.readOnly = true;
    std::string error;
    result.db = openMemoryHive(error);
    if (!result.db)
        result.error = "cannot open the settings file " + file + ": " + error;
    else if (!why.empty())
        result.notes.push_back("the settings file " + file + " cannot be created (" + why +
                               "): its root starts empty and read-only, and changes to it will not be saved");
    return result;
}

// A file that can be read but not written. `why` is empty when the caller reports it (a folder that
// cannot be written).
HiveFile openReadOnly(const std::string& file, const std::string& why) {
    if (!exists(file))
        return emptyReadOnly(file, why);
    const std::string cause = why.empty() ? "its folder cannot be written" : why;
    if (isEmptyFile(file))
        return recoverIntoMemory(file, "the settings file " + file +
                                           " is damaged (the file is empty) and cannot be replaced (" +
                                           cause + ")");
    HiveFile result;
    result.readOnly = true;
    std::string error;
    result.db = openHiveForReading(file, error);
    if (!result.db) {
        result.error = "cannot open the settings file " + file + ": " + error;
        return result;
    }
    int version = -1;
    Check check = readVersion(result.db, version);
    if (check.verdict == Verdict::Usable && version == 0) {
        closeConnection(result.db);
        return emptyReadOnly(file, why);
    }
    if (check.verdict == Verdict::Usable)
        check = quickCheck(result.db);
    if (check.verdict == Verdict::Damaged) {
        closeConnection(result.db);
        return recoverIntoMemory(file, "the settings file " + file + " is damaged (" + check.reason +
                                           ") and cannot be replaced (" + cause + ")");
    }
    if (check.verdict != Verdict::Usable) {
        closeConnection(result.db);
        result.error = "cannot open the settings file " + file + ": " + check.reason;
        return result;
    }
    sqlite3_exec(result.db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
    if (!why.empty())
        result.notes.push_back("the settings file " + file + " cannot be written (" + why +
                               "): it is open read-only, and changes to it will not be saved");
    return result;
}

// Why the file cannot be written: the file's or the folder's permission, or what SQLite reported.
std::string fileUnwritableReason(const std::string& file, const std::string& reported) {
    if (exists(file) && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0)
        return errnoText(errno);
    const std::string folder = file.substr(0, file.find_last_of('/') + 1);
    const std::string folderReason = folderUnwritableReason(folder.empty() ? "." : folder);
    return folderReason.empty() ? reported : "its folder: " + folderReason;
}

// A damaged file: kept aside, and what can be read of it copied into a new file in its place.
HiveFile recoverDamaged(const std::string& file, const std::string& reason) {
    const std::string what = "the settings file " + file + " is damaged (" + reason + ")";
    if (inUseElsewhere(file))
        return recoverIntoMemory(file, what + " and cannot be replaced while another program has it open");
    const std::string aside = asideName(file);
    std::string error;
    if (!moveFileSet(file, aside, error))
        return recoverIntoMemory(file, what + " and cannot be moved aside (" + error + ")");
    HiveFile result;
    result.db = openForWriting(file, error);
    Check check = result.db ? setUpForWriting(result.db) : Check{Verdict::Failed, error};
    RecoveredRows rows;
    if (check.verdict == Verdict::Usable) {
        rows = recoverHiveRows(aside, result.db);
        if (!rows.written)
            check = {Verdict::Failed, rows.error};
    }
    if (check.verdict != Verdict::Usable) {
        // The damaged file goes back in place, so that the next start finds it again, and the store
        // runs on what could be read of it.
        closeConnection(result.db);
        removeFileSet(file);
        moveFileSet(aside, file, error);
        return recoverIntoMemory(file, what + " and no new file can be written (" + check.reason + ")");
    }
    result.notes.push_back("the settings file " + file + " was damaged (" + reason + "): it was kept as " +
                           aside + ", and a new file holds the " + recoveredText(rows) +
                           " that could be read");
    return result;
}

} // namespace

std::string folderUnwritableReason(const std::string& folder) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return errnoText(errno);
    return {};
}

sqlite3* openHiveForReading(const std::string& file, std::string& error) {
    // Reading a write-ahead-logged file needs its shared-memory file, which SQLite creates beside it
    // when missing, and which a folder that cannot be written cannot hold. Without a log to read, the
    // file alone is the whole content and is read as it is, leaving nothing behind.
    if (sizeOf(file + "-wal").value_or(0) > 0)
        return openConnection(file, SQLITE_OPEN_READONLY, error);
    return openConnection(immutableUri(file), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, error);
}

HiveFile openHiveFile(const std::string& file, bool writable) {
    if (!writable)
        return openReadOnly(file, "");
    if (isEmptyFile(file))
        return recoverDamaged(file, "the file is empty");
    HiveFile result;
    std::string error;
    const bool existed = exists(file);
    result.db = openForWriting(file, error);
    Check check = result.db ? setUpForWriting(result.db) : Check{Verdict::Failed, error};
    if (check.verdict == Verdict::Usable)
        check = quickCheck(result.db);
    if (check.verdict != Verdict::Usable)
        closeConnection(result.db);
    // A file this open began and could not finish (a full disk) would be taken for damage next time.
    if (check.verdict == Verdict::Failed && !existed)
        removeFileSet(file);
    switch (check.verdict) {
    case Verdict::Usable:
        break;
    case Verdict::Damaged:
        return recoverDamaged(file, check.reason);
    case Verdict::LaterVersion:
        result.error = "the settings file " + file + " is left as it is: " + check.reason;
        return result;
    case Verdict::Failed:
        return openReadOnly(file, fileUnwritableReason(file, check.reason));
    }
    // SQLite opens a file it may not write read-only without saying so.
    if (sqlite3_db_readonly(result.db, "main") == 1) {
        closeConnection(result.db);
        return openReadOnly(file, fileUnwritableReason(file, "the file is read-only"));
    }
    return result;
}

} // namespace hv
