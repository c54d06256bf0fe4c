#pragma once

// A file descriptor with one owner, closed when the owner goes.

#include <unistd.h>
#include <utility>

namespace hv {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0)
            close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now, for a caller that must know whether the close succeeded (a write's last error
    // can show only there).
    bool closeNow() {
        const int fd = std::exchange(m_fd, -1);
        return fd >= 0 && close(fd) == 0;
    }

private:
    int m_fd;
};

} // namespace hv
