#pragma once

// The records of outbound SMTP traffic: one CSMTPRecord per message start, recipient or reset that a
// local program sent, kept in lists oldest first. The base list holds what was seen during e-mail
// training, the current list the traffic of the last day after it.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

enum SmtpKind : uint32_t {
    kSmtpMessage = 0,   // "MAIL FROM"
    kSmtpRecipient = 1, // "RCPT TO"
    kSmtpReset = 2,     // "RSET"
};

struct CSMTPRecord {
    uint32_t m_attachment = 0; // 1 when an attachment was reported for this message (kind 0 only)
    uint32_t m_kind = kSmtpMessage;
    int64_t m_time = 0; // seconds since 1970-01-01 UTC
    std::string m_text; // the command's argument; empty for a reset

    bool operator==(const CSMTPRecord&) const = default;
};

class CSMTPList {
public:
    std::deque<CSMTPRecord>& records() { return m_records; }
    const std::deque<CSMTPRecord>& records() const { return m_records; }
    bool empty() const { return m_records.empty(); }
    size_t size() const { return m_records.size(); }
    void clear() { m_records.clear(); }
    void append(CSMTPRecord record) { m_records.push_back(std::move(record)); }

    // 0 when empty; otherwise the whole days between the first and the last record, plus 1.
    int64_t daysCovered() const;
    // The newest record of the given kind, searching from the end; null when there is none.
    CSMTPRecord* newestOfKind(uint32_t kind);
    const CSMTPRecord* newestOfKind(uint32_t kind) const;
    // Cancels the message in progress before a reset at `time`: when the newest record is less than
    // kResetWindow seconds older than `time` (or newer), the recipients at the end of the list go, and
    // then the message start they belong to.
    void cancelMessage(int64_t time);
    // Deletes the oldest records while the oldest is more than `span` seconds older than the newest.
    void pruneOlderThan(int64_t span);

    static constexpr int64_t kResetWindow = 300;

private:
    std::deque<CSMTPRecord> m_records;
};

// The base list is a list of its own kind so that the two can never be mixed up in a call.
class CSMTPBase : public CSMTPList {};

// Which command a line of an SMTP session is. The tests are case-sensitive and anchored at the first
// character, as the driver hands the line over unchanged.
enum class SmtpCommand { MailFrom, RcptTo, Rset, Data, Other };
SmtpCommand classifySmtpLine(std::string_view line);

// The record a line makes, without its attachment flag; nothing for a line that records nothing.
// The argument of "MAIL FROM" is the line after its first 10 characters ("MAIL FROM:"), that of
// "RCPT TO" after its first 8 ("RCPT TO:"); a line shorter than that has an empty argument.
std::optional<CSMTPRecord> smtpRecordFromLine(std::string_view line, int64_t time);

// to - from in seconds, saturating, so that times read from a damaged file cannot overflow.
int64_t smtpElapsed(int64_t from, int64_t to);

// The record time of a notification's FILETIME (100 ns units since 1601-01-01 UTC): whole seconds
// since 1970-01-01 UTC. Records must compare in the order they happened, so the time stays in UTC: a
// detour through the local calendar would give the repeated hour at the end of daylight saving the
// same values twice.
int64_t smtpTimeFromFileTime(uint64_t fileTime);

} // namespace hv
