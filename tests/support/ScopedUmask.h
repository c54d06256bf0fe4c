#pragma once

// Sets the process's file-mode creation mask for the lifetime of the object and restores the previous
// one afterwards, so that a test can show which permissions a file gets whatever the user's umask.

#include <sys/stat.h>

namespace hv::test {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

// The permission bits of a file or folder; -1 when there is nothing at the path.
inline int permissionsOf(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace hv::test
