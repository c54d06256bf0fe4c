/*
 * Reads, replaces, appends to and inspects files named by host or Windows paths. Names first pass
 * through toHostPath, whose empty result makes the caller report failure or absence. Replacement
 * writes a temporary file beside the target, renames it over the target and syncs the folder, so a
 * reader finds either the old contents or the new. Reading opens the file first and then judges
 * its kind from the descriptor. Descriptors are held by UniqueFd throughout.
 */
#include "platform/Files.h"

#include "platform/DriveMap.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {

namespace {

// "/etc/x" gives "/etc", "/x" gives "/" and a bare "x" gives ".", the current folder.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename changes the folder, not the file, so the folder needs its own sync to make the new name
// durable. Failure is not reported, because the replacement is already in place by then.
void syncFolder(const std::string& folder) {
    UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        fsync(fd.get());
}

// What a replaced file's permissions become.
enum class Replaced {
    KeepMode,      // as they were
    KeepOwnerOnly, // the owner's as they were, nobody else's
};

// Writes the data into a fresh temporary file beside `target`; its path on success. The file gets
// `mode` when `target` is new, else what `replaced` says; fchmod is not subject to the umask.
std::optional<std::string> writeTemporary(const std::string& target, std::span<const uint8_t> data,
                                          unsigned mode, Replaced replaced) {
    // The temporary file shares the target's folder, and so normally its file system, which rename
    // requires. mkostemp overwrites the X characters in place, leaving the real name in `temp`.
    std::string temp = target + ".tmp-XXXXXX";
    UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat existing {};
    mode_t finalMode = mode;
    // An existing target's mode wins over `mode`: 0644 stays 0644 under KeepMode and becomes 0600
    // under KeepOwnerOnly.
    if (stat(target.c_str(), &existing) == 0)
        finalMode = existing.st_mode & (replaced == Replaced::KeepMode ? 07777 : 0700);
    // The chain stops at the first failing step. The data is synced here, before replaceFile
    // renames, so that a power loss should not leave the final name on a file whose contents never
    // reached the disk.
    const bool ok = fchmod(fd.get(), finalMode) == 0 && writeAll(fd.get(), std::as_bytes(data)) &&
                    fsync(fd.get()) == 0 && fd.closeNow();
    if (!ok) {
        unlink(temp.c_str());
        return std::nullopt;
    }
    return temp;
}

} // namespace

// write may take only part of the data, so the rest is offered again: after 4 of 10 bytes, 6
// remain. A result of zero counts as failure, which keeps the loop from spinning.
bool writeAll(int fd, std::span<const std::byte> data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data = data.subspan(static_cast<size_t>(n));
    }
    return true;
}

// An empty result means the path has no host place. An embedded NUL is refused because the C calls
// would stop at it and act on a shorter name. Paths with neither a drive letter nor two leading
// backslashes pass unchanged, relative ones included.
std::string toHostPath(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return std::string();
    if (!hasDriveLetter(path) && !path.starts_with("\\\\"))
        return std::string(path);
    return windowsToHostPath(path).value_or(std::string());
}

// Counts 100-nanosecond steps from 1601, as Windows file times do. One second and 250 nanoseconds
// after the start of 1970 gives 116444736010000002, the odd 50 nanoseconds being dropped. Times
// outside the range clamp to 0 or to the largest value.
uint64_t fileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
    constexpr int64_t kSecondsBefore1970 = 11644473600LL;
    // The final 1 leaves a spare second, so adding the nanoseconds part cannot pass the signed
    // 64-bit limit either.
    constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 10000000 - kSecondsBefore1970 - 1;
    if (seconds < -kSecondsBefore1970)
        return 0;
    if (seconds > kMaxSeconds)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(seconds + kSecondsBefore1970) * 10000000ULL +
           static_cast<uint64_t>(nanoseconds / 100);
}

// stat follows symbolic links, so the facts are the target's and a dangling link gives nothing.
std::optional<FileFacts> fileFacts(std::string_view path) {
    const std::string host = toHostPath(path);
    struct stat st {};
    if (host.empty() || stat(host.c_str(), &st) != 0)
        return std::nullopt;
    FileFacts facts;
    facts.directory = S_ISDIR(st.st_mode);
    // Folders report size 0, so fileSize on a folder yields 0 rather than nothing.
    facts.size = facts.directory ? 0 : static_cast<uint64_t>(st.st_size);
    facts.lastWriteTime = fileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return facts;
}

bool fileExists(std::string_view path) {
    const std::string host = toHostPath(path);
    struct stat st {};
    return !host.empty() && stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directoryExists(std::string_view path) {
    std::optional<FileFacts> facts = fileFacts(path);
    return facts && facts->directory;
}

std::optional<uint64_t> fileSize(std::string_view path) {
    std::optional<FileFacts> facts = fileFacts(path);
    return facts ? std::optional<uint64_t>(facts->size) : std::nullopt;
}

std::optional<uint64_t> fileLastWriteTime(std::string_view path) {
    std::optional<FileFacts> facts = fileFacts(path);
    return facts ? std::optional<uint64_t>(facts->lastWriteTime) : std::nullopt;
}

namespace {

// What a file that is not a regular one is, for a message.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

void say(std::string* problem, std::string text) {
    if (problem)
        *problem = std::move(text);
}

// Opens a regular file for reading, with its status. The kind is taken from the descriptor after
// opening, not from the name before it: a name replaced in between cannot slip through. O_NONBLOCK
// keeps the open of a FIFO from waiting for a writer; it does not change how a regular file reads.
UniqueFd openRegular(std::string_view path, struct stat& st, std::string* problem) {
    const std::string host = toHostPath(path);
    if (host.empty()) {
        say(problem, "its path has no place on this host");
        return UniqueFd(-1);
    }
    UniqueFd fd(open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        // An empty message marks a missing file, letting the caller tell absence from a file that
        // is there but cannot be opened.
        say(problem, errno == ENOENT ? std::string() : std::string(std::strerror(errno)));
        return fd;
    }
    if (fstat(fd.get(), &st) != 0) {
        say(problem, std::strerror(errno));
        return UniqueFd(-1);
    }
    if (!S_ISREG(st.st_mode)) {
        say(problem, "it is " + kindOf(st.st_mode) + ", not a regular file");
        return UniqueFd(-1);
    }
    return fd;
}

std::string tooLarge(uint64_t maxBytes) {
    return "it is larger than " + std::to_string(maxBytes) + " bytes";
}

} // namespace

// Read to its end, not to the size the file reports: the files under /proc report none.
std::optional<std::vector<uint8_t>> readWholeFile(std::string_view path, uint64_t maxBytes,
                                                  std::string* problem) {
    struct stat st {};
    UniqueFd fd = openRegular(path, st, problem);
    if (fd.get() < 0)
        return std::nullopt;
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            say(problem, std::strerror(errno));
            return std::nullopt;
        }
        if (n == 0)
            return data;
        // Tested before the bytes are kept, so `data` never exceeds the limit. Exactly maxBytes is
        // accepted: with a limit of 100 and 60 bytes held, 40 more pass and 41 fail.
        if (data.size() + static_cast<uint64_t>(n) > maxBytes) {
            say(problem, tooLarge(maxBytes));
            return std::nullopt;
        }
        data.insert(data.end(), buffer, buffer + n);
    }
}

// Trusts the size taken at opening, unlike readWholeFile: bytes added later are not read, and a
// file that reports size 0 comes back empty.
std::optional<std::vector<uint8_t>> readRegularFile(std::string_view path, uint64_t maxBytes) {
    struct stat st {};
    UniqueFd fd = openRegular(path, st, nullptr);
    if (fd.get() < 0)
        return std::nullopt;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > maxBytes)
        return std::nullopt;
    std::vector<uint8_t> data(size);
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = read(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break; // the file shrank since it was opened
        done += static_cast<size_t>(n);
    }
    // Cuts off the zero-filled tail left when fewer bytes arrived than the reported size.
    data.resize(done);
    return data;
}

namespace {

bool replaceFile(std::string_view path, std::span<const uint8_t> data, unsigned mode, Replaced replaced) {
    const std::string host = toHostPath(path);
    if (host.empty())
        return false;
    std::optional<std::string> temp = writeTemporary(host, data, mode, replaced);
    if (!temp)
        return false;
    // Until this succeeds the old file is untouched. rename acts on the name itself, so a symbolic
    // link there is replaced, not written through.
    if (rename(temp->c_str(), host.c_str()) != 0) {
        unlink(temp->c_str());
        return false;
    }
    syncFolder(folderOf(host));
    return true;
}

} // namespace

bool writeFileAtomic(std::string_view path, std::span<const uint8_t> data, unsigned mode) {
    return replaceFile(path, data, mode, Replaced::KeepMode);
}

bool writeFileAtomic(std::string_view path, std::string_view text, unsigned mode) {
    return writeFileAtomic(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode);
}

bool appendToFile(std::string_view path, std::string_view text, unsigned mode) {
    const std::string host = toHostPath(path);
    // `mode` matters only when the file is created, and the umask still narrows it; an existing
    // file keeps its permissions.
    UniqueFd fd(host.empty() ? -1 : open(host.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode));
    return fd.get() >= 0 && writeAll(fd.get(), std::as_bytes(std::span(text))) && fd.closeNow();
}

std::string writeAccessProblem(std::string_view path) {
    const std::string host = toHostPath(path);
    // A Windows path that cannot be mapped names no file.
    if (host.empty())
        return std::strerror(ENOENT);
    if (access(host.c_str(), W_OK) == 0)
        return {};
    // errno still holds the result of access here. Three refusals share the wording "read-only",
    // while others, such as a missing file, give the system's text.
    return errno == EACCES || errno == EROFS || errno == EPERM ? "read-only" : std::strerror(errno);
}

bool removeFile(std::string_view path) {
    const std::string host = toHostPath(path);
    // A file that is already gone counts as removed.
    return !host.empty() && (unlink(host.c_str()) == 0 || errno == ENOENT);
}

bool writeOwnerOnlyFile(std::string_view path, std::span<const uint8_t> data) {
    return replaceFile(path, data, kOwnerOnlyFileMode, Replaced::KeepOwnerOnly);
}

bool writeOwnerOnlyFile(std::string_view path, std::string_view text) {
    return writeOwnerOnlyFile(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool restrictToOwner(std::string_view path) {
    const std::string host = toHostPath(path);
    if (host.empty())
        return false;
    struct stat st {};
    // A missing file has nothing to restrict and counts as success, which restrictDatabaseToOwner
    // relies on for companions that may not exist.
    if (stat(host.c_str(), &st) != 0)
        return errno == ENOENT;
    if ((st.st_mode & 077) == 0)
        return true;
    return chmod(host.c_str(), st.st_mode & 0700) == 0;
}

bool restrictDatabaseToOwner(std::string_view path) {
    // The call stands before `&& ok` in the loop, so one failure does not keep the remaining
    // companions from being restricted.
    bool ok = restrictToOwner(path);
    for (const char* companion : {"-wal", "-shm", "-journal"})
        ok = restrictToOwner(std::string(path) + companion) && ok;
    return ok;
}

} // namespace hv
