#pragma once

// A machine for the zone tests: a routing table and a name table set by the test. Names can be held
// at a gate, so that a test sees a resolution in progress and decides when it ends. Safe to ask from
// any thread, as the resolution thread does.

#include "platform/HostServices.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hv::test {

class ZonesFakeHost : public HostServices {
public:
    std::optional<std::vector<HostProcess>> processes() override { return std::vector<HostProcess>{}; }
    std::optional<std::vector<HostEndpoint>> endpoints() override { return std::vector<HostEndpoint>{}; }
    std::optional<std::vector<HostRoute>> routes() override {
        std::lock_guard lock(m_mutex);
        return m_routes;
    }
    std::vector<uint32_t> resolveName(const std::string& name) override {
        std::unique_lock lock(m_mutex);
        m_asked.push_back(name);
        m_askedBy.insert(std::this_thread::get_id());
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_held.count(name); });
        auto it = m_names.find(name);
        return it == m_names.end() ? std::vector<uint32_t>{} : it->second;
    }
    bool terminateProcess(uint32_t) override { return false; }
    bool suspendProcess(uint32_t) override { return false; }

    // Nothing makes the routing table unreadable.
    void setRoutes(std::optional<std::vector<HostRoute>> routes) {
        std::lock_guard lock(m_mutex);
        m_routes = std::move(routes);
    }
    void setName(const std::string& name, std::vector<uint32_t> addresses) {
        std::lock_guard lock(m_mutex);
        m_names[name] = std::move(addresses);
    }
    // A held name is not answered until it is released.
    void hold(const std::string& name) {
        std::lock_guard lock(m_mutex);
        m_held.insert(name);
    }
    void release(const std::string& name) {
        std::lock_guard lock(m_mutex);
        m_held.erase(name);
        m_changed.notify_all();
    }
    // Waits (at most a generous bound) until `name` has been asked for; false when it never was.
    bool waitAsked(const std::string& name) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& asked : m_asked) {
                if (asked == name)
                    return true;
            }
            return false;
        });
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    std::set<std::thread::id> askedBy() {
        std::lock_guard lock(m_mutex);
        return m_askedBy;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::vector<HostRoute>> m_routes = std::vector<HostRoute>{};
    std::map<std::string, std::vector<uint32_t>> m_names;
    std::set<std::string> m_held;
    std::vector<std::string> m_asked;
    std::set<std::thread::id> m_askedBy;
};

// 192.168.1.0 and so on, for readable tables.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

} // namespace hv::test
