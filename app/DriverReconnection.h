#pragma once

// Finding the driver again after its device closed (the host restarted it, the simulated host was
// stopped and started). Each try runs on the event loop's thread from a one-shot timer; the pause
// before the next try doubles up to a bound, so that a driver that stays away costs one connection
// attempt every few seconds and the loop sleeps in between, while a driver that comes back is found
// within that bound.

#include "platform/EventLoop.h"

#include <chrono>
#include <functional>

namespace hv {

class DriverReconnection {
public:
    static constexpr std::chrono::milliseconds kFirstPause{100};
    static constexpr std::chrono::milliseconds kLongestPause{5000};

    // `connect` opens the device again and says whether something answers there; `restore` then gives
    // it what start-up gave the first one and says whether the driver took it. That is the hand-shake:
    // a socket that accepts and hangs up at once (a host starting or stopping) connects but takes
    // nothing, and the tries go on with their pauses. `longAbsence` is told once per loss, when the
    // pauses reach their bound, how long the driver has been away at least (the pauses waited so
    // far). All of them run on the loop's thread.
    DriverReconnection(EventLoop& loop, std::function<bool()> connect, std::function<bool()> restore,
                       std::function<void(std::chrono::milliseconds away)> longAbsence = {});
    ~DriverReconnection();
    DriverReconnection(const DriverReconnection&) = delete;
    DriverReconnection& operator=(const DriverReconnection&) = delete;

    // The pause before try `attempt` (0 for the first): kFirstPause, doubled for each try before it,
    // never more than kLongestPause.
    static std::chrono::milliseconds pauseBefore(int attempt);

    // The device closed: tries until the driver answers. Nothing when the tries already run.
    void start();
    // No more tries (the program ends).
    void stop();
    bool waiting() const { return m_timer != 0; }

private:
    void schedule();
    void attempt();

    EventLoop& m_loop;
    std::function<bool()> m_connect;
    std::function<bool()> m_restore;
    std::function<void(std::chrono::milliseconds)> m_longAbsence;
    int m_timer = 0;
    int m_attempt = 0;
    std::chrono::milliseconds m_away{0};
};

} // namespace hv
