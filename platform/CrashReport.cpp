/*
 * Writes a crash report, the caller's head and then the call stack, through bare descriptor calls
 * and a fixed frame array. prepareBacktrace should run beforehand, since glibc's first backtrace
 * call may load a library and allocate memory.
 */
#include "platform/CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {

namespace {

constexpr int kMaxFrames = 64;

bool writeWhole(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        // A short write is no failure; the next pass resumes after the bytes taken.
        done += size_t(n);
    }
    return true;
}

} // namespace

void prepareBacktrace() {
    void* frame[1];
    ::backtrace(frame, 1);
}

bool writeCrashReport(const char* path, std::string_view head) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // fchmod may be called from a signal handler.
    ::fchmod(fd, 0600);
    bool ok = writeWhole(fd, head);
    void* frames[kMaxFrames];
    const int n = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, n, fd);
    // close stands before && so that it runs even when writing the head failed.
    ok = ::close(fd) == 0 && ok;
    return ok;
}

void writeStandardError(std::string_view text) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
}

} // namespace hv
