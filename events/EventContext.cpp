/*
 * Gives event code its tracing, publisher lookup, alert titles and the saved list of paths not to
 * ask about again.
 */
#include "events/EventContext.h"

#include "driver/ProcessPath.h"
#include "platform/Diagnostics.h"
#include "platform/AsciiCase.h"
#include "settings/GeneralSettings.h"

namespace hv {

bool EventContext::logOn() const {
    return settings.m_log != 0;
}

void EventContext::trace(std::string_view line) const {
    if (!logOn())
        return;
    // The view need not end in a zero, so its length goes along as the precision.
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

bool EventContext::inDontAskAgain(std::string_view path) const {
    for (const std::string& entry : settings.m_dontAskAgain) {
        if (equalsIgnoreCase(entry, path))
            return true;
    }
    return false;
}

void EventContext::addDontAskAgain(const std::string& path) {
    // Case is ignored: with C:\A.exe listed, adding c:\a.exe neither grows the list nor saves the
    // settings.
    if (path.empty() || inDontAskAgain(path))
        return;
    settings.m_dontAskAgain.push_back(path);
    settings.save(reg);
}

std::string titleWithPid(const std::string& path, uint32_t pid) {
    std::string title = displayName(path);
    if (pid != 0)
        title += " (PID " + std::to_string(pid) + ")";
    return title;
}

} // namespace hv
