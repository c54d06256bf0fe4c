#pragma once

// Files by path. Every function takes either a Windows path ("C:\...", mapped through the drive map
// with its case-insensitive lookup) or a host path (anything else), so that application keys and the
// program's own data files can be handled alike.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// 100 ns intervals between 1601-01-01 and 1970-01-01, both UTC.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

// The host path a Windows or host path names; empty when a Windows path cannot be mapped.
std::string toHostPath(std::string_view path);

// A FILETIME (100 ns units since 1601-01-01 UTC) from a Unix time; times before 1601 give 0 and
// times too far in the future the largest value.
uint64_t fileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

struct FileFacts {
    bool directory = false;
    uint64_t size = 0;          // 0 for a folder
    uint64_t lastWriteTime = 0; // FILETIME from the modification time
};

// What a directory search reports about one entry (symbolic links followed); nothing when absent.
std::optional<FileFacts> fileFacts(std::string_view path);
bool fileExists(std::string_view path); // a regular file (after following links)
bool directoryExists(std::string_view path);
std::optional<uint64_t> fileSize(std::string_view path);
std::optional<uint64_t> fileLastWriteTime(std::string_view path);

// The whole content of a regular file, read to its end; nothing when it cannot be read or holds
// more than `maxBytes`, so that a huge or endless file cannot exhaust memory. Anything but a regular
// file is refused (a FIFO, a device, a folder) and the open never waits, so that a FIFO put in place
// of one of the program's files cannot hold it. When nothing comes back, `problem` (if given) says
// why, to follow "cannot be read: " in a message: empty when nothing exists at the path, else for
// example "it is a FIFO, not a regular file", "it is larger than N bytes" or the system's reason.
constexpr uint64_t kDefaultReadLimit = 256ULL << 20;
std::optional<std::vector<uint8_t>>
readWholeFile(std::string_view path, uint64_t maxBytes = kDefaultReadLimit, std::string* problem = nullptr);

// The content of a regular file whose path comes from outside the program, such as an executable
// named by the driver. It is refused and opened as readWholeFile does, but the read is bounded by the
// size the file had when opened: data appended meanwhile is left out, and a file that reports no size
// (as those under /proc do) reads as empty. Nothing when the file is larger than `maxBytes`.
std::optional<std::vector<uint8_t>> readRegularFile(std::string_view path,
                                                    uint64_t maxBytes = kDefaultReadLimit);

// Creates or replaces a file so that readers see either the old or the new content in full, also
// after a crash: the data goes to a temporary file in the same folder, is flushed to disk and
// renamed over the target, and the folder is flushed. A replaced file keeps its permissions; a new
// one gets `mode`. The folder must exist. False, with the old file untouched, on any failure.
[[nodiscard]] bool writeFileAtomic(std::string_view path, std::span<const uint8_t> data,
                                   unsigned mode = 0644);
[[nodiscard]] bool writeFileAtomic(std::string_view path, std::string_view text, unsigned mode = 0644);

// Writes the whole of `data` to an open descriptor, going on after partial and interrupted writes;
// false when a write fails.
bool writeAll(int fd, std::span<const std::byte> data);

// Appends to a file, creating it with `mode` when missing.
bool appendToFile(std::string_view path, std::string_view text, unsigned mode = 0644);

// The program's own files in its data and settings folders are its user's alone: they record what
// the user ran, whom they wrote to and what the firewall saw.
inline constexpr unsigned kOwnerOnlyFileMode = 0600;
inline constexpr unsigned kOwnerOnlyFolderMode = 0700;

// As writeFileAtomic, for a file only its owner may read: a new file gets kOwnerOnlyFileMode whatever
// the umask, and a replaced one keeps its owner's permissions without those of anybody else (so one
// its owner made read-only stays so).
[[nodiscard]] bool writeOwnerOnlyFile(std::string_view path, std::span<const uint8_t> data);
[[nodiscard]] bool writeOwnerOnlyFile(std::string_view path, std::string_view text);

// Takes group's and others' permissions off an existing file or folder, leaving the owner's as they
// are. True when nobody but the owner has access afterwards, and when there is nothing at `path`.
bool restrictToOwner(std::string_view path);
// The same for a database file and the journal files its engine keeps beside it ("-wal", "-shm",
// "-journal"), which the engine makes with the database's permissions.
bool restrictDatabaseToOwner(std::string_view path);

// Why this process may not write the file at `path`: empty when it may, "read-only" when the file's
// permissions or a read-only file system refuse writing, else the system's reason (no such file, for
// example).
std::string writeAccessProblem(std::string_view path);

// True when the file is gone afterwards (also when it never existed).
bool removeFile(std::string_view path);

} // namespace hv
