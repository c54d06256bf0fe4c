/*
 * Implements the program's event loop on top of Qt objects. Watches and timers take their ids from
 * one counter and stay in a map under that id until they are cancelled. Their callbacks, like
 * posted work, run in the thread this object belongs to, once run has handed control to Qt.
 */
#include "ui/QtEventLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

namespace hv {

QtEventLoop::QtEventLoop() = default;

QtEventLoop::~QtEventLoop() = default;

int QtEventLoop::watchReadable(int fd, Callback cb) {
    const int id = m_nextId++;
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, this, [cb = std::move(cb)] { cb(); });
    m_watches[id] = std::move(notifier);
    return id;
}

void QtEventLoop::unwatch(int id) {
    // The notifier may be the one whose signal is being delivered: it goes once that call returns.
    if (auto it = m_watches.find(id); it != m_watches.end()) {
        // Disabling stops further activations at once, while deleteLater delays the destruction.
        // The release hands ownership to Qt, so erasing the entry does not delete the notifier a
        // second time.
        it->second->setEnabled(false);
        it->second.release()->deleteLater();
        m_watches.erase(it);
    }
}

int QtEventLoop::addTimer(std::chrono::milliseconds period, Callback cb, WorkCheck hasWork) {
    const int id = m_nextId++;
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(period);
    QObject::connect(timer.get(), &QTimer::timeout, this, [cb = std::move(cb), hasWork = std::move(hasWork)] {
        if (!hasWork || hasWork())
            cb();
    });
    timer->start();
    m_timers[id] = std::move(timer);
    return id;
}

void QtEventLoop::cancelTimer(int id) {
    if (auto it = m_timers.find(id); it != m_timers.end()) {
        it->second->stop();
        // Deferred as in unwatch, since a callback may cancel its own timer.
        it->second.release()->deleteLater();
        m_timers.erase(it);
    }
}

void QtEventLoop::post(Callback cb) {
    // Queued even when called from the loop's own thread, so the callback does not run inside
    // post.
    QMetaObject::invokeMethod(
        this, [cb = std::move(cb)] { cb(); }, Qt::QueuedConnection);
}

int QtEventLoop::run() {
    // Qt ignores an exit requested before exec starts, so the stored flag and code stand in for
    // it.
    if (m_quitRequested)
        return m_quitCode;
    return QCoreApplication::exec();
}

void QtEventLoop::quit(int code) {
    m_quitRequested = true;
    m_quitCode = code;
    QCoreApplication::exit(code);
}

} // namespace hv
