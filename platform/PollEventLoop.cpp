#include "platform/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace hv {
namespace {

using Clock = std::chrono::steady_clock;

class PollEventLoop final : public EventLoop {
public:
    PollEventLoop() : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~PollEventLoop() override {
        if (m_wakeFd >= 0)
            close(m_wakeFd);
    }

    int watchReadable(int fd, Callback cb) override {
        const int id = m_nextId++;
        m_watches[id] = Watch{fd, std::move(cb)};
        return id;
    }
    void unwatch(int id) override { m_watches.erase(id); }

    int addTimer(std::chrono::milliseconds period, Callback cb) override {
        const int id = m_nextId++;
        m_timers[id] = Timer{period, Clock::now() + period, std::move(cb)};
        return id;
    }
    void cancelTimer(int id) override { m_timers.erase(id); }

    void post(Callback cb) override {
        {
            std::lock_guard lock(m_postMutex);
            m_posted.push_back(std::move(cb));
        }
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
    }

    int run() override {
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

    void quit(int code) override {
        m_code = code;
        m_quit = true;
    }

private:
    struct Watch {
        int fd;
        Callback cb;
    };
    struct Timer {
        std::chrono::milliseconds period;
        Clock::time_point due;
        Callback cb;
    };

    int timeoutMs() const {
        if (m_timers.empty())
            return -1;
        auto next = std::min_element(m_timers.begin(), m_timers.end(), [](const auto& a, const auto& b) {
            return a.second.due < b.second.due;
        });
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next->second.due - Clock::now());
        return int(std::max<int64_t>(0, wait.count()));
    }

    void waitOnce() {
        std::vector<pollfd> fds{{m_wakeFd, POLLIN, 0}};
        std::vector<int> ids{0};
        for (const auto& [id, w] : m_watches) {
            fds.push_back({w.fd, POLLIN, 0});
            ids.push_back(id);
        }
        if (poll(fds.data(), fds.size(), timeoutMs()) <= 0)
            return;
        for (size_t i = 1; i < fds.size() && !m_quit; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // A callback may unwatch itself or others; look the watch up again before calling it.
            auto it = m_watches.find(ids[i]);
            if (it != m_watches.end()) {
                Callback cb = it->second.cb;
                cb();
            }
        }
    }

    void runDueTimers() {
        const auto now = Clock::now();
        std::vector<int> due;
        for (const auto& [id, t] : m_timers)
            if (t.due <= now)
                due.push_back(id);
        for (int id : due) {
            auto it = m_timers.find(id);
            if (it == m_timers.end() || m_quit)
                continue;
            it->second.due = now + it->second.period;
            Callback cb = it->second.cb;
            cb();
        }
    }

    void runPosted() {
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

    int m_wakeFd;
    int m_nextId = 1;
    bool m_quit = false;
    int m_code = 0;
    std::map<int, Watch> m_watches;
    std::map<int, Timer> m_timers;
    std::mutex m_postMutex;
    std::vector<Callback> m_posted;
};

} // namespace

std::unique_ptr<EventLoop> makePollEventLoop() {
    return std::make_unique<PollEventLoop>();
}

} // namespace hv
