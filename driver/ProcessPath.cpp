/*
 * Finds the image path of a PID and rewrites it into one comparable form. imagePath() takes the
 * raw path from rawPath(), which tries the driver and then the host's process table, and passes it
 * to normaliseImagePath(). An empty string means "not found" throughout.
 */
#include "driver/ProcessPath.h"

#include "driver/DeviceControl.h"
#include "platform/AsciiCase.h"
#include "platform/HostServices.h"

#include <algorithm>

namespace hv {

namespace {

std::string withoutTrailingBackslash(std::string directory) {
    while (!directory.empty() && directory.back() == '\\')
        directory.pop_back();
    return directory;
}

} // namespace

std::string normaliseImagePath(std::string path, const std::string& windowsDirectory,
                               const LongPathFunction& longPath) {
    // Both prefixes are four characters long. They go first, so the later steps see the bare path.
    if (path.starts_with("\\??\\") || path.starts_with("\\\\?\\"))
        path.erase(0, 4);
    constexpr std::string_view systemRoot = "\\systemroot\\";
    // The prefix's last backslash is kept as the separator, which is why the directory loses its
    // own: "\SystemRoot\a.exe" with "C:\Windows\" becomes "C:\Windows\a.exe".
    if (startsWithIgnoreCase(path, systemRoot))
        path = withoutTrailingBackslash(windowsDirectory) + path.substr(systemRoot.size() - 1);
    // Calling an empty std::function throws, so a missing converter skips the expansion.
    if (path.find('~') != std::string::npos && longPath) {
        std::string expanded = longPath(path);
        if (!expanded.empty())
            path = std::move(expanded);
    }
    return path;
}

std::string displayName(const std::string& path) {
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProcessPathResolver::rawPath(uint32_t pid) const {
    if (m_device) {
        // No answer and an empty answer are treated alike: both fall through to the host.
        std::string fromDriver = m_device->processPath(pid).value_or("");
        if (!fromDriver.empty())
            return fromDriver;
    }
    if (!m_host)
        return {};
    std::optional<std::vector<HostProcess>> table = m_host->processes();
    if (!table)
        return {};
    auto found =
        std::find_if(table->begin(), table->end(), [pid](const HostProcess& p) { return p.pid == pid; });
    return found == table->end() ? std::string() : found->imagePath;
}

std::string ProcessPathResolver::imagePath(uint32_t pid) const {
    if (pid == 0)
        return {};
    std::string raw = rawPath(pid);
    if (raw.empty())
        return {};
    return normaliseImagePath(std::move(raw), m_windowsDirectory, m_longPath);
}

} // namespace hv
