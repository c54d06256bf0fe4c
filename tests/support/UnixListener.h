#pragma once

// Listening Unix stream sockets for tests that stand in for a server.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hv::test {

// A Unix stream socket listening at `path`; -1 when it cannot be made.
int listenAt(const std::string& path);

// A server that accepts every connection at `path` and closes it at once, as a host that is starting
// or stopping does. It counts the connections and when each came; the socket file goes with it.
class HangUpPeer {
public:
    using Clock = std::chrono::steady_clock;

    explicit HangUpPeer(std::string path);
    ~HangUpPeer();
    HangUpPeer(const HangUpPeer&) = delete;
    HangUpPeer& operator=(const HangUpPeer&) = delete;

    bool listening() const { return m_listener >= 0; }
    // Waits, at most `bound`, until a connection has come at or after `moment`; the time it came.
    std::optional<Clock::time_point> waitForConnectionAfter(Clock::time_point moment,
                                                            std::chrono::milliseconds bound);
    size_t connections();

private:
    void serve();

    std::string m_path;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Clock::time_point> m_connections;
    std::thread m_thread;
};

} // namespace hv::test
