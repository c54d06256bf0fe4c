#pragma once

// One controller at a time. The first start holds the instance event; a later start signals it and
// ends, and the running controller brings its main window to the front. The crash path lets go of the
// event, so that a new start after a crash is not taken for a second instance.

#include "app/AppOutput.h"
#include "app/Desktop.h"
#include "platform/EventLoop.h"
#include "platform/NamedEvent.h"
#include "settings/GeneralSettings.h"

#include <memory>

namespace hv {

class SingleInstance {
public:
    // Takes the instance event. False when another instance holds it: that one was told to bring its
    // main window to the front, or, when it could not be told, the user was (through `desktop` when
    // this run has windows).
    bool claim(const AppOutput& output, Desktop* desktop);
    // From now on each later start brings the main window to the front. The arguments must outlive
    // the watch.
    void watch(EventLoop& loop, const AppOutput& output, Desktop* desktop, const AppSettings& settings);
    void unwatch(EventLoop& loop);
    // The event the crash path lets go of; null when there is none.
    NamedEvent* event() const { return m_event.get(); }

private:
    void onSignalled(const AppOutput& output, Desktop* desktop, const AppSettings& settings);

    std::unique_ptr<NamedEvent> m_event;
    int m_watch = 0;
};

} // namespace hv
