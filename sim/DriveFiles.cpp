#include "sim/DriveFiles.h"

#include "platform/DriveMap.h"
#include "platform/Files.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace hv::sim {

namespace {

constexpr size_t kCopyChunk = 64 * 1024;

// How a folder or file below drive C: is found.
enum class Lookup {
    CreateAsWritten, // the names as written; missing folders are made
    ExistingAnyCase, // existing entries, matched without regard to case
};

std::string reasonOf(int error) {
    if (error == ELOOP)
        return "a link is in the way, and links in drive C: are not followed";
    return std::strerror(error);
}

bool isLink(int folder, const std::string& name) {
    struct stat st {};
    return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The name `part` has in the folder `folderPath` (open as `folder`): as written when the lookup
// creates, else the entry that matches it without regard to case.
std::optional<std::string> entryName(const std::string& folderPath, const std::string& part, Lookup lookup) {
    if (lookup == Lookup::CreateAsWritten)
        return part;
    return findEntryIgnoreCase(folderPath, part);
}

// Opens the folder `folders` name below `driveC`, one component at a time, none of them through a
// link. -1, with errno set, on failure.
UniqueFd openFolder(const std::string& driveC, std::span<const std::string> folders, Lookup lookup,
                    std::string& path) {
    path = driveC;
    if (lookup == Lookup::CreateAsWritten) {
        std::error_code ec;
        std::filesystem::create_directories(driveC, ec);
    }
    UniqueFd folder(open(driveC.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& part : folders) {
        if (!folder.valid())
            return folder;
        const std::optional<std::string> name = entryName(path, part, lookup);
        if (!name) {
            errno = ENOENT;
            return UniqueFd();
        }
        if (lookup == Lookup::CreateAsWritten && mkdirat(folder.get(), name->c_str(), 0777) != 0 &&
            errno != EEXIST)
            return UniqueFd();
        UniqueFd next(openat(folder.get(), name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A link to a folder is refused as "not a folder": say what it is.
        const int error = errno;
        if (!next.valid())
            errno = isLink(folder.get(), *name) ? ELOOP : error;
        folder = std::move(next);
        path += "/" + *name;
    }
    return folder;
}

bool copyContent(int from, int to) {
    char buffer[kCopyChunk];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!writeAll(to, std::as_bytes(std::span(buffer, size_t(n)))))
            return false;
    }
}

// The copy replaces whatever stands at the name (a file, a link, a file with other names) with a new
// file, so that nothing but the new file is written.
std::string copyInto(int folder, const std::string& name, const std::string& source) {
    const std::string failed = "cannot copy '" + source + "': ";
    UniqueFd from(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!from.valid() || fstat(from.get(), &st) != 0)
        return failed + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return failed + "not a regular file";
    if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
        return failed + reasonOf(errno);
    UniqueFd to(openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       st.st_mode & 0777));
    if (!to.valid())
        return failed + reasonOf(errno);
    if (!copyContent(from.get(), to.get()))
        return failed + std::strerror(errno);
    return {};
}

std::string createFile(const FileDecl& file, const std::string& driveC) {
    std::span<const std::string> parts(file.components);
    std::string folderPath;
    const UniqueFd folder =
        openFolder(driveC, parts.first(parts.size() - 1), Lookup::CreateAsWritten, folderPath);
    if (!folder.valid())
        return "cannot create the folder of '" + file.windowsPath + "': " + reasonOf(errno);
    const std::string& name = parts.back();
    if (file.copyFrom)
        return copyInto(folder.get(), name, *file.copyFrom);
    // A file already there is kept; so is anything else of that name, which is never written into.
    struct stat st {};
    if (fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return {};
    const UniqueFd created(
        openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    return created.valid() ? std::string() : "cannot create '" + file.windowsPath + "': " + reasonOf(errno);
}

} // namespace

std::vector<std::string> createDriveFiles(const Scenario& scenario, const std::string& driveC,
                                          const std::string& fileName) {
    std::vector<std::string> errors;
    for (const FileDecl& file : scenario.files)
        if (std::string error = createFile(file, driveC); !error.empty())
            errors.push_back(fileName + ":" + std::to_string(file.line) + ": " + error);
    return errors;
}

bool appendToDriveFile(const std::string& driveC, const std::vector<std::string>& components,
                       std::string_view text) {
    if (components.empty())
        return false;
    std::span<const std::string> parts(components);
    std::string folderPath;
    const UniqueFd folder =
        openFolder(driveC, parts.first(parts.size() - 1), Lookup::ExistingAnyCase, folderPath);
    const std::optional<std::string> name =
        folder.valid() ? findEntryIgnoreCase(folderPath, parts.back()) : std::nullopt;
    if (!name)
        return false;
    const UniqueFd file(openat(folder.get(), name->c_str(),
                               O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!file.valid() || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return false;
    return writeAll(file.get(), std::as_bytes(std::span(text)));
}

} // namespace hv::sim
