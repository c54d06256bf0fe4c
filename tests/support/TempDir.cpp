/*
 * Gives tests a folder of their own and points the environment variables at subfolders of it.
 * ScopedXdg saves each variable before overwriting it and restores it in its destructor body,
 * which runs before its TempDir member removes the folders.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace hv::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/halvane-test-XXXXXX";
    // mkdtemp replaces the X's in place, so afterwards the pattern holds the real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::file(const std::string& relative) const { return m_path + "/" + relative; }

ScopedXdg::ScopedXdg() {
    const char* names[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                           "HALVANE_DRIVE_C"};
    // Same order as the names above, because the loop pairs them by index.
    const std::string dirs[] = {configHome(), dataHome(), cacheHome(), runtimeDir(), driveC()};
    for (int i = 0; i < 5; ++i) {
        m_saved[i].name = names[i];
        if (const char* v = std::getenv(names[i])) {
            m_saved[i].had = true;
            m_saved[i].value = v;
        }
        std::filesystem::create_directories(dirs[i]);
        std::filesystem::permissions(dirs[i], std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        setenv(names[i], dirs[i].c_str(), 1);
    }
}

ScopedXdg::~ScopedXdg() {
    for (const Saved& s : m_saved) {
        if (s.had)
            setenv(s.name.c_str(), s.value.c_str(), 1);
        else
            unsetenv(s.name.c_str());
    }
}

} // namespace hv::test
