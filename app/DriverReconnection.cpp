#include "app/DriverReconnection.h"

#include <algorithm>

namespace hv {

DriverReconnection::DriverReconnection(EventLoop& loop, std::function<bool()> connect,
                                       std::function<bool()> restore,
                                       std::function<void(std::chrono::milliseconds)> longAbsence)
    : m_loop(loop), m_connect(std::move(connect)), m_restore(std::move(restore)),
      m_longAbsence(std::move(longAbsence)) {}

DriverReconnection::~DriverReconnection() {
    stop();
}

std::chrono::milliseconds DriverReconnection::pauseBefore(int attempt) {
    std::chrono::milliseconds pause = kFirstPause;
    for (int i = 0; i < attempt && pause < kLongestPause; ++i)
        pause *= 2;
    return std::min(pause, kLongestPause);
}

void DriverReconnection::start() {
    if (waiting())
        return;
    m_attempt = 0;
    m_away = std::chrono::milliseconds(0);
    schedule();
}

void DriverReconnection::stop() {
    if (m_timer)
        m_loop.cancelTimer(m_timer);
    m_timer = 0;
}

// The loop's timers repeat: each is cancelled when it fires and the next made with the longer pause.
void DriverReconnection::schedule() {
    m_timer = m_loop.addTimer(pauseBefore(m_attempt), [this] { attempt(); });
}

void DriverReconnection::attempt() {
    stop();
    m_away += pauseBefore(m_attempt);
    ++m_attempt;
    if (m_connect() && m_restore())
        return;
    // From here on the pauses keep their bound: the driver is away for longer than a restart takes.
    if (pauseBefore(m_attempt) == kLongestPause && pauseBefore(m_attempt - 1) < kLongestPause &&
        m_longAbsence)
        m_longAbsence(m_away);
    schedule();
}

} // namespace hv
