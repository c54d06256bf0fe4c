#include "app/SingleInstance.h"

#include "app/StartupChecks.h"
#include "platform/Diagnostics.h"
#include "settings/ProductEvents.h"

namespace hv {

bool SingleInstance::claim(const AppOutput& output, Desktop* desktop) {
    if (NamedEvent::open(kInstanceEventName)) {
        // Another instance holds the event: it brings its window to the front when signalled. When it
        // cannot be signalled it is out of reach (another user's session, say).
        if (setNamedEvent(kInstanceEventName)) {
            output.print("another instance is running: it was told to bring its main window to the front");
            return false;
        }
        output.print("another instance is running, and it could not be told");
        reportFatalMessage(kMsgAlreadyRunning, desktop);
        return false;
    }
    bool existed = false;
    m_event = NamedEvent::create(kInstanceEventName, &existed);
    if (m_event && existed) {
        // Two instances started at the same moment: the later one yields.
        m_event.reset();
        setNamedEvent(kInstanceEventName);
        output.print("another instance is running: it was told to bring its main window to the front");
        return false;
    }
    return true;
}

void SingleInstance::watch(EventLoop& loop, const AppOutput& output, Desktop* desktop,
                           const AppSettings& settings) {
    if (!m_event)
        return;
    m_watch = loop.watchReadable(m_event->waitHandle(), [this, &output, desktop, &settings] {
        onSignalled(output, desktop, settings);
    });
}

void SingleInstance::unwatch(EventLoop& loop) {
    if (m_watch)
        loop.unwatch(m_watch);
    m_watch = 0;
}

void SingleInstance::onSignalled(const AppOutput& output, Desktop* desktop, const AppSettings& settings) {
    if (!m_event || !m_event->consume())
        return;
    output.print("another start: main window brought to the front");
    if (desktop)
        desktop->showMainWindow();
    if (settings.m_log)
        trace("another start: main window brought to the front");
}

} // namespace hv
