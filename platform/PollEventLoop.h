#pragma once

// The headless event loop: poll() over the watched descriptors, an eventfd for posted work, and the
// timers in between. Its clock and its wait can be replaced, so that a test can play an hour of the
// loop's life in an instant and count how often it woke.

#include "platform/EventLoop.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <vector>

namespace hv {

struct PollLoopClock {
    using TimePoint = std::chrono::steady_clock::time_point;
    std::function<TimePoint()> now = [] { return std::chrono::steady_clock::now(); };
    // Waits like poll(2): at most `timeoutMs` milliseconds, for ever when it is negative.
    std::function<int(pollfd* fds, nfds_t count, int timeoutMs)> wait =
        [](pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); };
};

class PollEventLoop final : public EventLoop {
public:
    explicit PollEventLoop(PollLoopClock clock = {});
    ~PollEventLoop() override;
    PollEventLoop(const PollEventLoop&) = delete;
    PollEventLoop& operator=(const PollEventLoop&) = delete;

    int watchReadable(int fd, Callback cb) override;
    void unwatch(int id) override;
    int addTimer(std::chrono::milliseconds period, Callback cb, WorkCheck hasWork = {}) override;
    void cancelTimer(int id) override;
    void post(Callback cb) override;
    int run() override;
    void quit(int code = 0) override;

    // How often the loop has come back from waiting since it was made: what an idle program costs.
    uint64_t wakeUps() const { return m_wakeUps; }

private:
    using TimePoint = PollLoopClock::TimePoint;
    struct Watch {
        int fd;
        Callback cb;
    };
    struct Timer {
        std::chrono::milliseconds period;
        TimePoint due;
        Callback cb;
        WorkCheck hasWork;
        bool paused = false; // found without work; its next run is set when work comes back
    };

    static bool idle(const Timer& timer) { return timer.hasWork && !timer.hasWork(); }
    // The next run of a timer at or after `now`, in step with its period.
    static TimePoint nextInStep(const Timer& timer, TimePoint now);
    int timeoutMs();
    void waitOnce();
    void dropClosedWatch(std::map<int, Watch>::iterator watch);
    void runDueTimers();
    void runPosted();

    PollLoopClock m_clock;
    int m_wakeFd;
    int m_nextId = 1;
    bool m_quit = false;
    int m_code = 0;
    uint64_t m_wakeUps = 0;
    std::map<int, Watch> m_watches;
    std::map<int, Timer> m_timers;
    std::mutex m_postMutex;
    std::vector<Callback> m_posted;
};

} // namespace hv
