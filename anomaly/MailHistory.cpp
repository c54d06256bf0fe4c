/*
 * Parses a transcript of past mail into events and replays them into a monitor. parseMailHistory
 * cuts the text into lines, and parseEventLine takes each apart from the front with takeWord; a
 * reason set on the way becomes the numbered error and ends the loop. feedMailHistory receives
 * only the events, so a refused transcript feeds nothing and the caller learns why from the error.
 */
#include "anomaly/MailHistory.h"

#include <charconv>
#include <optional>

namespace hv {

namespace {

constexpr std::string_view kSmtpWord = "smtp";
constexpr std::string_view kAttachmentWord = "attachment";

// The next blank-separated word of `rest`, which loses it and the blanks after it.
std::string_view takeWord(std::string_view& rest) {
    // A line that starts with a blank yields an empty word, which parseSeconds then refuses as a
    // time.
    const size_t end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    return word;
}

std::optional<int64_t> parseSeconds(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole word must be digits: from_chars stops early at "12x", reports overflow as an
    // error, and would accept a minus sign, which is why that is tested separately.
    if (text.empty() || text.front() == '-' || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// One event line, or the reason it is not one.
std::optional<MailHistoryEvent> parseEventLine(std::string_view line, std::string& reason) {
    std::string_view rest = line;
    const std::string_view timeText = takeWord(rest);
    const std::optional<int64_t> time = parseSeconds(timeText);
    if (!time) {
        reason = "bad time '" + std::string(timeText) + "'";
        return std::nullopt;
    }
    const std::string_view kind = takeWord(rest);
    // takeWord has already dropped trailing blanks, so "100 attachment  " is accepted.
    if (kind == kAttachmentWord && rest.empty())
        return MailHistoryEvent{*time, true, {}};
    if (kind == kAttachmentWord) {
        reason = "unexpected text after attachment";
        return std::nullopt;
    }
    if (kind != kSmtpWord) {
        reason = "expected smtp or attachment, not '" + std::string(kind) + "'";
        return std::nullopt;
    }
    if (rest.empty() || rest.size() > kMaxMailHistoryLine) {
        reason = rest.empty() ? "missing command line" : "command line too long";
        return std::nullopt;
    }
    return MailHistoryEvent{*time, false, std::string(rest)};
}

} // namespace

MailHistoryParse parseMailHistory(std::string_view text) {
    MailHistoryParse result;
    int number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the file.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find('\0') != std::string_view::npos) {
            result.error = "line " + std::to_string(number) + ": a zero byte";
            break;
        }
        if (line.empty() || line.front() == '#')
            continue;
        std::string reason;
        std::optional<MailHistoryEvent> event = parseEventLine(line, reason);
        // Equal times are allowed, since several commands may share a second.
        if (event && !result.events.empty() && event->time < result.events.back().time)
            reason = "earlier than the line before";
        if (!reason.empty()) {
            result.error = "line " + std::to_string(number) + ": " + reason;
            break;
        }
        // parseEventLine sets a reason whenever it returns nothing, so an empty reason means the
        // event holds a value.
        result.events.push_back(std::move(*event));
    }
    if (!result.error.empty())
        result.events.clear();
    return result;
}

void feedMailHistory(CMailMonitor& monitor, const std::vector<MailHistoryEvent>& events) {
    for (const MailHistoryEvent& event : events) {
        if (event.attachment)
            monitor.OnSmtpAttachment();
        else
            monitor.OnSmtpCommandAt(event.line, event.time);
    }
}

} // namespace hv
