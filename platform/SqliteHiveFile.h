#pragma once

// One root's file of the settings store, from the moment it is opened until its connection is handed
// to the store: what the file holds (its tables), how it is checked, and what is done when it is
// damaged or cannot be written. Only the SQLite store uses this.

#include <sqlite3.h>
#include <string>
#include <vector>

namespace hv {

// The version of the file's tables this program writes, kept in PRAGMA user_version.
inline constexpr int kHiveSchemaVersion = 1;

struct HiveFile {
    sqlite3* db = nullptr; // null when the file cannot be used at all; the caller closes it
    bool readOnly = false; // every change to this root must fail
    std::vector<std::string> notes;
    std::string error; // why db is null, naming the file
};

// Opens `file` for the store: creates it when missing, runs SQLite's quick integrity check, moves a
// damaged file aside and recovers what can be read of it into a new one, and opens a file that cannot
// be written read-only. With `writable` false (the folder cannot be written, which the caller
// reports) the file is only read.
HiveFile openHiveFile(const std::string& file, bool writable);

// Why nothing can be created or renamed in `folder` by this process, or empty when it can.
std::string folderUnwritableReason(const std::string& folder);

// For the recovery: the file as SQLite reads it, without creating or changing anything; null, with
// the reason in `error`, when it cannot be opened.
sqlite3* openHiveForReading(const std::string& file, std::string& error);

} // namespace hv
