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

std::string configHome() { return envOr("XDG_CONFIG_HOME", homeDirectory() + "/.config"); }
std::string dataHome() { return envOr("XDG_DATA_HOME", homeDirectory() + "/.local/share"); }
std::string cacheHome() { return envOr("XDG_CACHE_HOME", homeDirectory() + "/.cache"); }
std::string tempDirectory() { return envOr("TMPDIR", "/tmp"); }

std::string runtimeDirectory() {
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r)
        return std::string(r) + "/halvane";
    return tempDirectory() + "/halvane-" + std::to_string(getuid());
}

std::string driveCDirectory() { return envOr("HALVANE_DRIVE_C", dataHome() + "/halvane/drive_c"); }

bool ensureDirectory(const std::string& path, unsigned mode) {
    std::error_code ec;
    // Only a folder made here gets `mode`; an existing one keeps the permissions its owner chose.
    const bool created = std::filesystem::create_directories(path, ec);
    if (!std::filesystem::is_directory(path, ec))
        return false;
    if (created)
        chmod(path.c_str(), mode);
    return true;
}

} // namespace hv
