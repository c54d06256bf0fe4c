/*
 * A background thread accepts connections on a Unix socket, closes each at once and records its
 * time under a mutex; other threads count those records or wait for one. The constructor starts
 * the thread only when both the listener and the stop pipe exist. The destructor must stop and
 * join it before closing the descriptors it polls.
 */
#include "support/UnixListener.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace hv::test {

int listenAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure was zeroed and its last byte is left alone, so the path stays null-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// bind fails if the path already exists, so a leftover socket file is removed first.
HangUpPeer::HangUpPeer(std::string path) : m_path(std::move(path)) {
    ::unlink(m_path.c_str());
    m_listener = listenAt(m_path);
    if (m_listener < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0)
        return;
    m_thread = std::thread([this] { serve(); });
}

HangUpPeer::~HangUpPeer() {
    if (m_stop[1] >= 0)
        ::close(m_stop[1]); // wakes the server: its end of the pipe reads end of file
    if (m_thread.joinable())
        m_thread.join();
    if (m_stop[0] >= 0)
        ::close(m_stop[0]);
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(m_path.c_str());
    }
}

void HangUpPeer::serve() {
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Checked before accepting, so a stop request wins over a pending connection. Closing the
        // write end is reported as a hang-up, which poll sets without being asked, hence the test
        // for any event.
        if (fds[1].revents)
            return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ::close(fd);
        std::lock_guard lock(m_mutex);
        m_connections.push_back(Clock::now());
        m_arrived.notify_all();
    }
}

std::optional<HangUpPeer::Clock::time_point>
HangUpPeer::waitForConnectionAfter(Clock::time_point moment, std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    std::optional<Clock::time_point> found;
    // The condition is tested before the first wait, so a connection recorded before this call
    // counts too.
    m_arrived.wait_for(lock, bound, [&] {
        auto it = std::find_if(m_connections.begin(), m_connections.end(),
                               [&](Clock::time_point t) { return t >= moment; });
        if (it != m_connections.end())
            found = *it;
        return found.has_value();
    });
    return found;
}

size_t HangUpPeer::connections() {
    std::lock_guard lock(m_mutex);
    return m_connections.size();
}

} // namespace hv::test
