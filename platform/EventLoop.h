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

    virtual ~EventLoop() = default;

    // Calls `cb` on the loop thread whenever `fd` is readable. Returns an id for unwatch().
    virtual int watchReadable(int fd, Callback cb) = 0;
    virtual void unwatch(int id) = 0;
    // Calls `cb` every `period` on the loop thread until cancelled. Returns an id for cancelTimer().
    virtual int addTimer(std::chrono::milliseconds period, Callback cb) = 0;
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
