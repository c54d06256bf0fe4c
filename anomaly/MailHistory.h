#pragma once

// Past outbound mail, learned by the e-mail monitor as if the driver had reported it: a way to give a
// new installation the baseline of a mail server's log (or the demo the baseline of a week a month
// ago) instead of waiting for the training days to pass.
//
// A transcript is text, one event a line, oldest first:
//
//   SECONDS smtp COMMAND LINE    a command line of an SMTP session, as the mail client sent it
//   SECONDS attachment           the message being sent carries an attachment
//
// The fields are separated by spaces. SECONDS counts from 1970-01-01 UTC, as the monitor's records
// do. Blank lines and lines starting with '#' are skipped. The text comes from outside: a transcript
// with any bad line, or with a time earlier than the line before, is refused whole, so that a
// monitor is never fed half of one.

#include "anomaly/MailMonitor.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// The longest command line taken: the longest an SMTP command line may be.
inline constexpr size_t kMaxMailHistoryLine = 512;
// Larger transcripts are not read.
inline constexpr uint64_t kMaxMailHistorySize = 64ULL << 20;

struct MailHistoryEvent {
    int64_t time = 0;
    bool attachment = false;
    std::string line; // the command line; empty for an attachment
};

struct MailHistoryParse {
    std::vector<MailHistoryEvent> events;
    std::string error; // "line N: reason"; the events are empty when it is set
};

MailHistoryParse parseMailHistory(std::string_view text);

// Hands every event to the monitor in order, as the dispatcher hands over the driver's reports.
void feedMailHistory(CMailMonitor& monitor, const std::vector<MailHistoryEvent>& events);

} // namespace hv
