#pragma once

// The system log entries of the program: one line per report, under the source "Halvane 6.0". On
// this host they go to syslog (facility LOG_USER) and to standard error.

#include <cstdint>
#include <functional>
#include <string_view>

namespace hv {

// Report types, with the values the Windows event log gives its event types; any other value is
// reported as information (eventLogPriority).
enum EventLogType : uint16_t {
    kEventError = 1,
    kEventWarning = 2,
    kEventInformation = 4,
};

inline constexpr char kEventSource[] = "Halvane 6.0";
inline constexpr size_t kMaxEventText = 255;

// Receives each report: the syslog priority it maps to and the text, already cut to kMaxEventText.
using EventLogSink = std::function<void(int priority, std::string_view text)>;

// Writes one report. Callable from any thread.
void reportEvent(uint16_t type, std::string_view text);

// Replaces where reports go and returns the previous sink; an empty sink restores the default
// (syslog and standard error). Tests use it to see what would be logged.
EventLogSink setEventLogSink(EventLogSink sink);

// The syslog priority of a report type: LOG_ERR, LOG_WARNING, or LOG_INFO for everything else.
int eventLogPriority(uint16_t type);

} // namespace hv
