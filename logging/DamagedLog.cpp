/*
 * Builds a free name for a damaged database from a local timestamp and an attempt number, then
 * moves the database first and its journals after it.
 */
#include "logging/DamagedLog.h"

#include "platform/LocalTime.h"

#include <cstdio>
#include <filesystem>

namespace hv {

namespace {

constexpr int kMaxAttempts = 100;

} // namespace

std::string damagedLogName(const std::string& path, std::time_t when, int attempt) {
    char stamp[32] = "unknown-time";
    if (const std::optional<std::tm> local = localTime(when))
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &*local);
    // A file named just ".db" counts as having no extension.
    const bool db = path.size() > 3 && path.ends_with(".db");
    std::string name = (db ? path.substr(0, path.size() - 3) : path) + ".damaged-" + stamp;
    if (attempt > 0)
        name += "-" + std::to_string(attempt);
    return db ? name + ".db" : name;
}

std::optional<std::string> moveDamagedLogAside(const std::string& path, std::time_t when) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const std::string aside = damagedLogName(path, when, attempt);
        // A dangling link also counts as taken.
        if (fs::exists(fs::symlink_status(aside, ec)))
            continue;
        fs::rename(path, aside, ec);
        if (ec)
            return std::nullopt;
        // SQLite looks for journals under the database's full name plus suffix, so they must
        // follow the new name; failures here go unreported.
        for (const char* journal : {"-wal", "-journal"}) {
            if (fs::exists(fs::symlink_status(path + journal, ec)))
                fs::rename(path + journal, aside + journal, ec);
        }
        fs::remove(path + "-shm", ec);
        return aside;
    }
    return std::nullopt;
}

} // namespace hv
