#pragma once

// The loop that drives the controller on its user-interface thread. The core only asks it to watch
// file descriptors (the driver read, named events, signals), to run timers and to run work handed
// over from other threads; the headless loop below drives it with poll(), the desktop build with
// Qt's loop.

#include <chrono>
#include <functional>
#include <memory>

namespace hv {

class EventLoop {
public:
    using Callback = std::function<void()>;
    // Whether a timer has something to do now.
    using WorkCheck = std::function<bool()>;

    virtual ~EventLoop() = default;

    // Calls `cb` on the loop thread whenever `fd` is readable. Returns an id for unwatch(). The watch
    // is removed before `fd` is closed; should the descriptor be closed under it all the same, the
    // headless loop drops the watch and calls `cb` once more instead of waking without end.
    virtual int watchReadable(int fd, Callback cb) = 0;
    virtual void unwatch(int id) = 0;
    // Calls `cb` every `period` on the loop thread until cancelled. Returns an id for cancelTimer().
    // With `hasWork`, the timer runs only while it says there is work: the loop asks it each time
    // before it goes to sleep, and a timer without work neither runs nor wakes the loop, so that an
    // idle program sleeps until something happens. Its runs keep their period's rhythm: once work
    // appears, the timer runs at the time it would have run had it never paused.
    virtual int addTimer(std::chrono::milliseconds period, Callback cb, WorkCheck hasWork = {}) = 0;
    virtual void cancelTimer(int id) = 0;
    // Runs `cb` on the loop thread soon. The only call that is safe from any thread.
    virtual void post(Callback cb) = 0;

    // Runs until quit(); returns quit's code.
    virtual int run() = 0;
    virtual void quit(int code = 0) = 0;
};

// The headless loop: poll() over the watched descriptors, an eventfd for posted work.
std::unique_ptr<EventLoop> makePollEventLoop();

} // namespace hv
