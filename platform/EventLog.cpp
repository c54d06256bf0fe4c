#include "platform/EventLog.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <syslog.h>

namespace hv {

namespace {

void writeToSystemLog(int priority, std::string_view text) {
    // The ident must outlive every later syslog call, so it is opened once with a literal and never
    // closed; opening and closing per report would race between threads.
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(kEventSource, LOG_PID, LOG_USER); });
    const std::string line(text);
    syslog(LOG_USER | priority, "%s", line.c_str());
    std::string err = std::string(kEventSource) + ": " + line + "\n";
    std::fwrite(err.data(), 1, err.size(), stderr);
}

std::mutex g_sinkMutex;
EventLogSink g_sink;

} // namespace

int eventLogPriority(uint16_t type) {
    switch (type) {
    case kEventError:
        return LOG_ERR;
    case kEventWarning:
        return LOG_WARNING;
    default:
        return LOG_INFO;
    }
}

void reportEvent(uint16_t type, std::string_view text) {
    text = text.substr(0, kMaxEventText);
    std::lock_guard lock(g_sinkMutex);
    if (g_sink)
        g_sink(eventLogPriority(type), text);
    else
        writeToSystemLog(eventLogPriority(type), text);
}

EventLogSink setEventLogSink(EventLogSink sink) {
    std::lock_guard lock(g_sinkMutex);
    EventLogSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}

} // namespace hv
