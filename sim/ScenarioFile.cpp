#include "sim/ScenarioFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace hv::sim {

namespace {

// Why a file of this type is no scenario; empty for the types that are read (a regular file, a pipe).
std::string refusedType(mode_t mode) {
    if (S_ISDIR(mode))
        return "is a folder, not a scenario file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device, not a scenario file";
    if (S_ISSOCK(mode))
        return "is a socket, not a scenario file";
    return {};
}

ScenarioFileResult refused(const std::string& path, const std::string& reason) {
    return {false, {}, path + ": " + reason};
}

// Waits until the pipe has data or its writer has closed it; false when the wait itself fails.
bool waitForWriter(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int ready = poll(&p, 1, -1);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// A pipe made by pipe() (a shell's process substitution hands one over) rather than a named one: it
// never waits for a writer, as its writer was there when it was made; its end is the end.
bool isAnonymousPipe(int fd) {
    struct statfs fs {};
    return fstatfs(fd, &fs) == 0 && fs.f_type == PIPEFS_MAGIC;
}

} // namespace

// The type is checked before the file is opened, so that no device is opened at all, and again on the
// opened file, so that the file read is a file checked. The file is opened without waiting: a named
// pipe would otherwise hold the open until a writer comes. Read without waiting, a pipe gives its
// end at once while nobody has it open for writing, and no data yet while its writer has not
// written; only the end after a writer has been there is the end of the scenario.
ScenarioFileResult readScenarioFile(const std::string& path,
                                    const std::function<void(const std::string&)>& waiting) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return refused(path, std::string("cannot read: ") + std::strerror(errno));
    if (std::string reason = refusedType(st.st_mode); !reason.empty())
        return refused(path, reason);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return refused(path, std::string("cannot read: ") + std::strerror(errno));
    if (fstat(fd, &st) != 0 || !refusedType(st.st_mode).empty()) {
        close(fd);
        return refused(path, "changed while it was opened");
    }
    ScenarioFileResult result;
    bool writerSeen = !S_ISFIFO(st.st_mode) || isAnonymousPipe(fd);
    bool told = false;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            const int error = errno;
            close(fd);
            return refused(path, std::string("cannot read: ") + std::strerror(error));
        }
        if (n == 0 && writerSeen)
            break;
        if (n > 0) {
            if (result.text.size() + size_t(n) > kMaxScenarioBytes) {
                close(fd);
                return refused(path, "is larger than " + std::to_string(kMaxScenarioBytes >> 20) +
                                         " MiB, more than a scenario may be");
            }
            result.text.append(buffer, size_t(n));
            writerSeen = true;
            continue;
        }
        if (n == 0 && !told && waiting)
            waiting(path + ": is a pipe with no writer; waiting for one to open it");
        told = told || n == 0;
        if (!waitForWriter(fd)) {
            const int error = errno;
            close(fd);
            return refused(path, std::string("cannot read: ") + std::strerror(error));
        }
        writerSeen = true;
    }
    close(fd);
    result.ok = true;
    return result;
}

} // namespace hv::sim
