// Transcripts of past mail come from outside the program: any text parses to events or to an error,
// never crashes, and what it accepts is in time order, within the line limit.

#include "anomaly/MailHistory.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const hv::MailHistoryParse parsed =
        hv::parseMailHistory(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.error.empty() && !parsed.events.empty())
        __builtin_trap();
    for (size_t i = 0; i < parsed.events.size(); ++i) {
        const hv::MailHistoryEvent& event = parsed.events[i];
        if (event.time < 0 || (i > 0 && event.time < parsed.events[i - 1].time))
            __builtin_trap();
        if (event.attachment != event.line.empty() || event.line.size() > hv::kMaxMailHistoryLine)
            __builtin_trap();
    }
    return 0;
}
