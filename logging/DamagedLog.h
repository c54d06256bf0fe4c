#pragma once

// A damaged log database is never repaired in place nor deleted: it is moved aside, with the journal
// that belongs to it, under a name that tells when, so that the user keeps the history it still holds
// and a new log can start under the usual name.

#include <ctime>
#include <optional>
#include <string>

namespace hv {

// "hvlog.db" becomes "hvlog.damaged-YYYYMMDD-HHMMSS.db" (local time); a path without ".db" gets the
// part after the stem all the same. `attempt` above 0 adds "-<attempt>" after the time, for a second
// damaged file within the same second.
std::string damagedLogName(const std::string& path, std::time_t when, int attempt = 0);

// Renames the file to the first damaged name not yet taken, and its write-ahead log and rollback
// journal beside it to match, so that the kept copy opens as it was. The shared-memory index is
// removed: SQLite rebuilds it. The new name, or nothing when the file could not be renamed.
std::optional<std::string> moveDamagedLogAside(const std::string& path, std::time_t when);

} // namespace hv
