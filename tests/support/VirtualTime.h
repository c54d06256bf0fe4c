#pragma once

// Time for a PollEventLoop that passes only while the loop waits: a wait with a time-out returns at
// once with the clock moved on by that time-out, unless something the loop watches is ready, so a
// test plays an hour of the loop's life in an instant and counts how often it woke. A wait without a
// time-out, with nothing ready, would sleep for ever: it ends the run instead.

#include "platform/PollEventLoop.h"

#include <chrono>
#include <poll.h>

namespace hv::test {

class VirtualTime {
public:
    using TimePoint = PollLoopClock::TimePoint;

    PollLoopClock clock() {
        PollLoopClock clock;
        clock.now = [this] { return m_now; };
        clock.wait = [this](pollfd* fds, nfds_t count, int timeoutMs) { return wait(fds, count, timeoutMs); };
        return clock;
    }

    // Runs the loop until `span` of its time has passed or it waits for ever; the loop's wake-ups
    // during the run.
    uint64_t runFor(PollEventLoop& loop, std::chrono::milliseconds span) {
        m_loop = &loop;
        m_end = m_now + span;
        m_sleptForEver = false;
        const uint64_t before = loop.wakeUps();
        loop.run();
        return loop.wakeUps() - before;
    }

    TimePoint now() const { return m_now; }
    // Whether the last run ended with the loop waiting without a time-out: it had nothing to do.
    bool sleptForEver() const { return m_sleptForEver; }

private:
    int wait(pollfd* fds, nfds_t count, int timeoutMs) {
        if (const int ready = ::poll(fds, count, 0); ready != 0)
            return ready;
        if (timeoutMs < 0) {
            m_sleptForEver = true;
            m_loop->quit(0);
            return 0;
        }
        m_now += std::chrono::milliseconds(timeoutMs);
        if (m_now >= m_end) {
            m_now = m_end;
            m_loop->quit(0);
        }
        return 0;
    }

    TimePoint m_now{std::chrono::hours(1000)};
    TimePoint m_end{};
    PollEventLoop* m_loop = nullptr;
    bool m_sleptForEver = false;
};

} // namespace hv::test
