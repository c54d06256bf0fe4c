#include "sim/ScenarioFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

} // namespace

// The type is checked before the file is opened, so that no device is opened at all, and again on the
// opened file, so that the file read is a file checked. A pipe is opened the usual way: its reader
// waits for a writer.
ScenarioFileResult readScenarioFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return refused(path, std::string("cannot read: ") + std::strerror(errno));
    if (std::string reason = refusedType(st.st_mode); !reason.empty())
        return refused(path, reason);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refused(path, std::string("cannot read: ") + std::strerror(errno));
    if (fstat(fd, &st) != 0 || !refusedType(st.st_mode).empty()) {
        close(fd);
        return refused(path, "changed while it was opened");
    }
    ScenarioFileResult result;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            return refused(path, std::string("cannot read: ") + std::strerror(error));
        }
        if (n == 0)
            break;
        if (result.text.size() + size_t(n) > kMaxScenarioBytes) {
            close(fd);
            return refused(path, "is larger than " + std::to_string(kMaxScenarioBytes >> 20) +
                                     " MiB, more than a scenario may be");
        }
        result.text.append(buffer, size_t(n));
    }
    close(fd);
    result.ok = true;
    return result;
}

} // namespace hv::sim
