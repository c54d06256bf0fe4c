#include "platform/PollEventLoop.h"

#include "platform/Diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <sys/eventfd.h>
#include <unistd.h>

namespace hv {

PollEventLoop::PollEventLoop(PollLoopClock clock)
    : m_clock(std::move(clock)), m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PollEventLoop::~PollEventLoop() {
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

int PollEventLoop::watchReadable(int fd, Callback cb) {
    const int id = m_nextId++;
    m_watches[id] = Watch{fd, std::move(cb)};
    return id;
}

void PollEventLoop::unwatch(int id) {
    m_watches.erase(id);
}

int PollEventLoop::addTimer(std::chrono::milliseconds period, Callback cb, WorkCheck hasWork) {
    const int id = m_nextId++;
    m_timers[id] = Timer{period, m_clock.now() + period, std::move(cb), std::move(hasWork)};
    return id;
}

void PollEventLoop::cancelTimer(int id) {
    m_timers.erase(id);
}

void PollEventLoop::post(Callback cb) {
    {
        std::lock_guard lock(m_postMutex);
        m_posted.push_back(std::move(cb));
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
}

int PollEventLoop::run() {
    m_quit = false;
    while (!m_quit) {
        runPosted();
        if (m_quit)
            break;
        waitOnce();
        runDueTimers();
    }
    return m_code;
}

void PollEventLoop::quit(int code) {
    m_code = code;
    m_quit = true;
}

PollEventLoop::TimePoint PollEventLoop::nextInStep(const Timer& timer, TimePoint now) {
    if (timer.due >= now || timer.period.count() <= 0)
        return std::max(timer.due, now);
    // The first run at or after `now` on the grid of runs the timer would have kept.
    auto periods = (now - timer.due) / timer.period;
    if (timer.due + periods * timer.period < now)
        ++periods;
    return timer.due + periods * timer.period;
}

// Asked right before each wait, so that work which appeared in this round (an alert queued by a
// notification or by posted work) gets its timer back before the loop sleeps.
int PollEventLoop::timeoutMs() {
    const TimePoint now = m_clock.now();
    std::optional<TimePoint> next;
    for (auto& [id, timer] : m_timers) {
        if (idle(timer)) {
            timer.paused = true;
            continue;
        }
        if (timer.paused) {
            timer.due = nextInStep(timer, now);
            timer.paused = false;
        }
        if (!next || timer.due < *next)
            next = timer.due;
    }
    if (!next)
        return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    return int(std::clamp<int64_t>(wait.count(), 0, INT32_MAX));
}

void PollEventLoop::waitOnce() {
    std::vector<pollfd> fds{{m_wakeFd, POLLIN, 0}};
    std::vector<int> ids{0};
    for (const auto& [id, w] : m_watches) {
        fds.push_back({w.fd, POLLIN, 0});
        ids.push_back(id);
    }
    const int ready = m_clock.wait(fds.data(), fds.size(), timeoutMs());
    ++m_wakeUps;
    if (ready <= 0)
        return;
    for (size_t i = 1; i < fds.size() && !m_quit; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            continue;
        // A callback may unwatch itself or others; look the watch up again before calling it.
        auto it = m_watches.find(ids[i]);
        if (it == m_watches.end())
            continue;
        Callback cb = it->second.cb;
        if (fds[i].revents & POLLNVAL)
            dropClosedWatch(it);
        cb();
    }
}

// A descriptor closed while it is watched makes every poll return at once, so the loop would spin on
// it for ever. Its watch goes; its callback runs this once more, so that its owner finds the
// descriptor closed and deals with that.
void PollEventLoop::dropClosedWatch(std::map<int, Watch>::iterator watch) {
    trace("event loop: descriptor %d was closed while watched; its watch is dropped", watch->second.fd);
    m_watches.erase(watch);
}

void PollEventLoop::runDueTimers() {
    const TimePoint now = m_clock.now();
    std::vector<int> due;
    for (const auto& [id, t] : m_timers)
        if (t.due <= now)
            due.push_back(id);
    for (int id : due) {
        auto it = m_timers.find(id);
        if (it == m_timers.end() || m_quit)
            continue;
        Timer& timer = it->second;
        // A timer whose work went while the loop slept waits, without running, until work comes
        // back (timeoutMs puts it back in step then).
        if (idle(timer)) {
            timer.paused = true;
            continue;
        }
        timer.due = now + timer.period;
        Callback cb = timer.cb;
        cb();
    }
}

void PollEventLoop::runPosted() {
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(m_wakeFd, &count, sizeof count);
    std::vector<Callback> work;
    {
        std::lock_guard lock(m_postMutex);
        work.swap(m_posted);
    }
    for (auto& cb : work)
        cb();
}

std::unique_ptr<EventLoop> makePollEventLoop() {
    return std::make_unique<PollEventLoop>();
}

} // namespace hv
