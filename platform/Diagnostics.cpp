#include "platform/Diagnostics.h"

#include "platform/Environment.h"
#include "platform/LocalTime.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace hv {

namespace {

std::mutex g_folderMutex;
std::string g_folderBase;
std::string g_folder;

void appendToFile(const std::string& path, const std::string& line) {
    // O_APPEND moves to the end and writes in one step, so lines from other threads and processes
    // never land inside each other.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // The trace names the programs the user runs and the addresses they reach: it is the user's
    // alone, also when an earlier version or a permissive umask left it readable to others.
    struct stat st {};
    if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
        fchmod(fd, st.st_mode & 0700);
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

void writeToStderr(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

std::string dataFolder() {
    std::lock_guard lock(g_folderMutex);
    std::string base = dataHome();
    if (g_folder.empty() || base != g_folderBase) {
        g_folderBase = base;
        g_folder = base + "/Norvelle/Halvane/";
        ensureOwnerOnlyDirectory(g_folder);
    }
    return g_folder;
}

std::string systemLine() {
    struct utsname u {};
    if (uname(&u) != 0)
        return "OS: Unknown\r\n";
    return std::string("OS: ") + u.sysname + " " + u.release + " " + u.version + "\r\n";
}

std::string traceTimestamp(long long secondsSince1970) {
    const std::optional<std::tm> local = localTime(std::time_t(secondsSince1970));
    if (!local)
        return "00/00/00 00:00:00 ";
    const std::tm& tm = *local;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%02d ", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

TraceLog::TraceLog(Folder folder, Output output) : m_folder(std::move(folder)), m_output(std::move(output)) {}

void TraceLog::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
}

void TraceLog::vprint(const char* format, va_list args) {
    // Two bytes stay free for the line break, so a cut line still ends like every other.
    char buf[kMaxTraceLine + 1];
    std::string stamp = traceTimestamp(std::time(nullptr));
    size_t len = stamp.size();
    std::memcpy(buf, stamp.data(), len);
    int n = std::vsnprintf(buf + len, sizeof buf - len - 2, format, args);
    if (n > 0)
        len += std::min(size_t(n), sizeof buf - len - 3);
    if (buf[len - 1] != '\n') {
        buf[len++] = '\r';
        buf[len++] = '\n';
    }
    std::string line(buf, len);

    std::lock_guard lock(m_mutex);
    if (!m_started) {
        m_started = true;
        emit(stamp + systemLine());
    }
    emit(line);
}

void TraceLog::emit(const std::string& line) {
    if (m_output)
        m_output(line);
    if (m_folder)
        appendToFile(m_folder() + "trace.log", line);
}

TraceLog& processTraceLog() {
    static TraceLog log(dataFolder, writeToStderr);
    return log;
}

void trace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    processTraceLog().vprint(format, args);
    va_end(args);
}

} // namespace hv
