#pragma once

// The controller's event loop in the desktop build: Qt's own loop, so that the windows and the
// dispatcher steps share one thread. Descriptors are watched with QSocketNotifier, timers are
// QTimers, and work posted from other threads arrives as a queued call.

#include "platform/EventLoop.h"

#include <QObject>
#include <map>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace hv {

class QtEventLoop final : public QObject, public EventLoop {
    Q_OBJECT
public:
    QtEventLoop();
    ~QtEventLoop() override;

    int watchReadable(int fd, Callback cb) override;
    void unwatch(int id) override;
    // A timer with a work check still wakes at its period (Qt has no hook before the loop sleeps);
    // it skips the callback while the check says there is nothing to do.
    int addTimer(std::chrono::milliseconds period, Callback cb, WorkCheck hasWork = {}) override;
    void cancelTimer(int id) override;
    void post(Callback cb) override;
    int run() override;
    void quit(int code = 0) override;

private:
    int m_nextId = 1;
    // A quit asked for before the loop runs ends the run at once, as in the headless loop.
    bool m_quitRequested = false;
    int m_quitCode = 0;
    std::map<int, std::unique_ptr<QSocketNotifier>> m_watches;
    std::map<int, std::unique_ptr<QTimer>> m_timers;
};

} // namespace hv
