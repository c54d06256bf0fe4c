#pragma once

// Test fixtures that keep every test inside its own temporary folders.

#include <string>

namespace hv::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + relative
    std::string file(const std::string& relative) const;

private:
    std::string m_path;
};

// Points XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR and HALVANE_DRIVE_C at
// folders of its own for its lifetime and restores the previous values afterwards, so that nothing
// a test does reaches the user's real files.
class ScopedXdg {
public:
    ScopedXdg();
    ~ScopedXdg();
    ScopedXdg(const ScopedXdg&) = delete;
    ScopedXdg& operator=(const ScopedXdg&) = delete;

    const TempDir& root() const { return m_root; }
    std::string configHome() const { return m_root.file("config"); }
    std::string dataHome() const { return m_root.file("data"); }
    std::string cacheHome() const { return m_root.file("cache"); }
    std::string runtimeDir() const { return m_root.file("runtime"); }
    std::string driveC() const { return m_root.file("drive_c"); }

private:
    struct Saved {
        std::string name;
        bool had = false;
        std::string value;
    };
    TempDir m_root;
    Saved m_saved[5];
};

} // namespace hv::test
