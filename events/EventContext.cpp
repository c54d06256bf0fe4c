#include "events/EventContext.h"

#include "platform/Diagnostics.h"
#include "settings/GeneralSettings.h"

namespace hv {

bool EventContext::logOn() const {
    return settings.m_log != 0;
}

void EventContext::trace(std::string_view line) const {
    if (!logOn())
        return;
    if (traceHook)
        traceHook(line);
    else
        hv::trace("%.*s", static_cast<int>(line.size()), line.data());
}

PublisherInfo EventContext::publisher(std::string_view path) const {
    PublisherInfo info;
    info.state = publishers.IsVerifiedPublisher(path, info.name);
    return info;
}

} // namespace hv
