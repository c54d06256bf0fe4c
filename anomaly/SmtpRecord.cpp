/*
 * Turns SMTP command lines into timed records and maintains the lists that hold them. Records are
 * appended oldest first, and day counts, cancelling and pruning all rely on that order, working
 * from the two ends. Time differences go through smtpElapsed, which clamps instead of overflowing.
 */
#include "anomaly/SmtpRecord.h"

#include <cstdint>

namespace hv {

namespace {

constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kFileTimeTicksPerSecond = 10'000'000;
constexpr int64_t kFileTimeEpochToUnix = 11'644'473'600;
constexpr size_t kMailFromPrefix = 10; // "MAIL FROM:"
constexpr size_t kRcptToPrefix = 8;    // "RCPT TO:"

std::string argumentAfter(std::string_view line, size_t prefix) {
    // The length test comes first because substr throws when the start lies beyond the end.
    return line.size() > prefix ? std::string(line.substr(prefix)) : std::string();
}

} // namespace

int64_t CSMTPList::daysCovered() const {
    if (m_records.empty())
        return 0;
    // Records 86,399 seconds apart cover 1 day, those 86,400 apart cover 2.
    return smtpElapsed(m_records.front().m_time, m_records.back().m_time) / kSecondsPerDay + 1;
}

CSMTPRecord* CSMTPList::newestOfKind(uint32_t kind) {
    for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
        if (it->m_kind == kind)
            return &*it;
    }
    return nullptr;
}

const CSMTPRecord* CSMTPList::newestOfKind(uint32_t kind) const {
    return const_cast<CSMTPList*>(this)->newestOfKind(kind);
}

void CSMTPList::cancelMessage(int64_t time) {
    // With a reset at 1000, a newest record at 700 stays and one at 701 is cancelled.
    if (m_records.empty() || smtpElapsed(m_records.back().m_time, time) >= kResetWindow)
        return;
    // Recipients follow their message start, so they must go first to expose it; a reset record at
    // the end stops both steps.
    while (!m_records.empty() && m_records.back().m_kind == kSmtpRecipient)
        m_records.pop_back();
    if (!m_records.empty() && m_records.back().m_kind == kSmtpMessage)
        m_records.pop_back();
}

void CSMTPList::pruneOlderThan(int64_t span) {
    // A lone record is 0 seconds from itself, so a span of 0 or more never empties the list.
    while (!m_records.empty() && smtpElapsed(m_records.front().m_time, m_records.back().m_time) > span)
        m_records.pop_front();
}

int64_t smtpElapsed(int64_t from, int64_t to) {
    int64_t result = 0;
    if (!__builtin_sub_overflow(to, from, &result))
        return result;
    // Overflow needs operands of opposite sign, so their order tells which limit applies.
    return to > from ? INT64_MAX : INT64_MIN;
}

SmtpCommand classifySmtpLine(std::string_view line) {
    if (line.starts_with("MAIL FROM"))
        return SmtpCommand::MailFrom;
    if (line.starts_with("RCPT TO"))
        return SmtpCommand::RcptTo;
    if (line.starts_with("RSET"))
        return SmtpCommand::Rset;
    if (line.starts_with("DATA"))
        return SmtpCommand::Data;
    return SmtpCommand::Other;
}

std::optional<CSMTPRecord> smtpRecordFromLine(std::string_view line, int64_t time) {
    switch (classifySmtpLine(line)) {
    case SmtpCommand::MailFrom:
        return CSMTPRecord{0, kSmtpMessage, time, argumentAfter(line, kMailFromPrefix)};
    case SmtpCommand::RcptTo:
        return CSMTPRecord{0, kSmtpRecipient, time, argumentAfter(line, kRcptToPrefix)};
    case SmtpCommand::Rset:
        return CSMTPRecord{0, kSmtpReset, time, {}};
    default:
        return std::nullopt;
    }
}

int64_t smtpTimeFromFileTime(uint64_t fileTime) {
    // Dividing first makes the value small enough for int64_t; times before 1970 come out
    // negative.
    return int64_t(fileTime / kFileTimeTicksPerSecond) - kFileTimeEpochToUnix;
}

} // namespace hv
