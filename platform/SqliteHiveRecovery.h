#pragma once

// Recovery of a damaged file of the settings store: every key and value that can still be read is
// copied into a fresh file, the way SQLite's own recovery tools salvage a damaged database.

#include <cstddef>
#include <sqlite3.h>
#include <string>

namespace hv {

struct RecoveredRows {
    bool written = false; // the rows read were all written into the target
    std::string error;    // why they were not, when they were not
    size_t keys = 0;      // kept, the root not counted
    size_t values = 0;
    size_t droppedKeys = 0; // read, but below a key that could not be read, or not well formed
    size_t droppedValues = 0;
};

// Copies what can be read of the damaged file `source` into `target`, a connection whose tables are
// empty, in one transaction. Rows on unreadable pages are skipped; a key is kept only when every key
// above it was, so that the copy is a tree again.
RecoveredRows recoverHiveRows(const std::string& source, sqlite3* target);

} // namespace hv
