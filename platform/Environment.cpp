#include "platform/Environment.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

std::string homeDirectory() {
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::string configHome() {
    return envOr("XDG_CONFIG_HOME", homeDirectory() + "/.config");
}
std::string dataHome() {
    return envOr("XDG_DATA_HOME", homeDirectory() + "/.local/share");
}
std::string cacheHome() {
    return envOr("XDG_CACHE_HOME", homeDirectory() + "/.cache");
}
std::string tempDirectory() {
    return envOr("TMPDIR", "/tmp");
}

std::string runtimeDirectory() {
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r)
        return std::string(r) + "/halvane";
    return tempDirectory() + "/halvane-" + std::to_string(getuid());
}

std::string driveCDirectory() {
    return envOr("HALVANE_DRIVE_C", dataHome() + "/halvane/drive_c");
}

bool ensureDirectory(const std::string& path, unsigned mode) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return true;
    // Each missing folder is made one at a time, so that the parents made here get `mode` too: with a
    // permissive umask create_directories would leave them open to everybody. chmod is not subject
    // to the umask. A folder another process makes at the same moment is taken as it is.
    std::filesystem::path partial;
    for (const std::filesystem::path& part : std::filesystem::path(path)) {
        partial /= part;
        if (part.empty() || std::filesystem::is_directory(partial, ec))
            continue;
        if (mkdir(partial.c_str(), mode) == 0)
            chmod(partial.c_str(), mode);
    }
    return std::filesystem::is_directory(path, ec);
}

bool ensureOwnerOnlyDirectory(const std::string& path) {
    if (!ensureDirectory(path, 0700))
        return false;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    return (st.st_mode & 077) == 0 || chmod(path.c_str(), st.st_mode & 0700) == 0;
}

} // namespace hv
