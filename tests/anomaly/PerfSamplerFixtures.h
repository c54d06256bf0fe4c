#pragma once

// A host whose process table the test writes, and the pieces the sampling tests share.

#include "platform/HostServices.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace hv::test {

// The process table a test sets; answers can be queued to fail. Safe to ask from the sampling thread
// while the test waits for a number of questions.
class FakeProcessHost : public HostServices {
public:
    std::optional<std::vector<HostProcess>> processes() override {
        std::lock_guard lock(m_lock);
        ++m_asked;
        std::optional<std::vector<HostProcess>> answer = m_table;
        if (!m_failures.empty()) {
            if (m_failures.front())
                answer.reset();
            m_failures.pop_front();
        }
        if (answer)
            ++m_answered;
        m_changed.notify_all();
        return answer;
    }
    std::optional<std::vector<HostEndpoint>> endpoints() override { return std::vector<HostEndpoint>{}; }
    std::optional<std::vector<HostRoute>> routes() override { return std::vector<HostRoute>{}; }
    std::vector<uint32_t> resolveName(const std::string&) override { return {}; }
    bool terminateProcess(uint32_t pid) override {
        std::lock_guard lock(m_lock);
        terminated.push_back(pid);
        return true;
    }
    bool suspendProcess(uint32_t) override { return false; }

    void setTable(std::vector<HostProcess> table) {
        std::lock_guard lock(m_lock);
        m_table = std::move(table);
    }
    // The next questions fail (true) or are answered (false), in this order.
    void queueFailures(std::initializer_list<bool> failures) {
        std::lock_guard lock(m_lock);
        m_failures.insert(m_failures.end(), failures);
    }
    // Waits until the host has answered `count` questions; false after the bound.
    bool waitForAnswers(uint32_t count, std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, bound, [&] { return m_answered >= count; });
    }
    uint32_t asked() {
        std::lock_guard lock(m_lock);
        return m_asked;
    }

    std::vector<uint32_t> terminated;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<HostProcess> m_table;
    std::deque<bool> m_failures;
    uint32_t m_asked = 0;
    uint32_t m_answered = 0;
};

// Work posted to the user-interface thread, run when the test says.
class PostedWork {
public:
    std::function<void(std::function<void()>)> poster() {
        return [this](std::function<void()> work) {
            std::lock_guard lock(m_lock);
            m_queue.push_back(std::move(work));
            m_changed.notify_all();
        };
    }
    // Runs everything posted so far; how much that was.
    size_t runAll() {
        std::deque<std::function<void()>> queue;
        {
            std::lock_guard lock(m_lock);
            queue.swap(m_queue);
        }
        for (auto& work : queue)
            work();
        return queue.size();
    }
    bool waitForPosts(size_t count, std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, bound, [&] { return m_queue.size() >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
};

} // namespace hv::test
