/*
 * Learns mail limits from a base list and measures the current list against them. CCheckerList
 * passes Learn and Check on to its checkers, and each checker holds its own limits, which are zero
 * until Learn has run. Both directions tally records with Counts: CMaxChecker over a sliding
 * window, CPeriodChecker over one local date, filtered by the Applies of its subclass. Records
 * must be ordered oldest first, since the walks back from the newest one stop at the first record
 * that lies too far away.
 */
#include "anomaly/MailCheckers.h"

#include "platform/LocalTime.h"
#include "platform/StringTable.h"

#include <algorithm>
#include <ctime>
#include <limits>

namespace hv {

namespace {

constexpr uint32_t kTextMessagesInWindow = 1333;
constexpr uint32_t kTextRecipientsInWindow = 1334;
constexpr uint32_t kTextDays = 1335;
constexpr uint32_t kTextHours = 1336;
constexpr uint32_t kTextMinutes = 1337;
constexpr uint32_t kTextMessagesToday = 1338;
constexpr uint32_t kTextRecipientsToday = 1339;
constexpr uint32_t kTextMessagesSinceHour = 1340;
constexpr uint32_t kTextRecipientsSinceHour = 1341;
constexpr uint32_t kTextSeconds = 1343;
constexpr uint32_t kTextAttachmentsInWindow = 1345;

constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint32_t kSecondsPerHour = 3'600;
constexpr uint32_t kSecondsPerDay = 86'400;

constexpr uint32_t kWindows[] = {30, 60, 300, 900, 3'600};
constexpr int kLastCheckedHour = 22;
constexpr int kDaysPerWeek = 7;

struct LocalParts {
    int hour = 0;
    int weekday = 0;  // 0 Sunday
    int64_t date = 0; // year and day of the year in one number
};

LocalParts localParts(int64_t time) {
    const std::optional<std::tm> local = localTime(std::time_t(time));
    // A time that cannot be converted belongs to no period: hour -1 is below the first hour of
    // each checker in the list, and weekday -1 becomes 0, below the days 1 to 7.
    if (!local)
        return LocalParts{-1, -1, std::numeric_limits<int64_t>::min()};
    // The day of the year is at most 365, so the factor 1000 keeps years apart: year 124 and day
    // 45 give 124045. The number is only compared for equality.
    return LocalParts{local->tm_hour, local->tm_wday, int64_t(local->tm_year) * 1000 + local->tm_yday};
}

struct Counts {
    uint32_t messages = 0;
    uint32_t attachments = 0;
    uint32_t recipients = 0;

    void add(const CSMTPRecord& record) {
        if (record.m_kind == kSmtpMessage) {
            ++messages;
            // Counts messages that carry an attachment, so it never exceeds the message count.
            attachments += record.m_attachment == 1 ? 1 : 0;
        } else if (record.m_kind == kSmtpRecipient) {
            ++recipients;
        }
    }
};

// The records of the window that ends at records[last]: walking back while a record is at most
// `window` seconds older than it.
Counts windowEndingAt(const std::deque<CSMTPRecord>& records, size_t last, uint32_t window) {
    Counts counts;
    const int64_t end = records[last].m_time;
    // Testing before the decrement lets the unsigned index reach 0 and then end the loop without
    // wrapping in the body.
    for (size_t i = last + 1; i-- > 0;) {
        if (smtpElapsed(records[i].m_time, end) > int64_t(window))
            break;
        counts.add(records[i]);
    }
    return counts;
}

} // namespace

// The division rounds down: 10 gains 4 and becomes 14, 3 gains 1, but 2 gains nothing and takes
// `least` instead, as does 0. The sums are done in 64 bits so that doubling a large x cannot wrap
// before the cap.
uint32_t withMargin(uint32_t x, uint32_t least) {
    const uint64_t extra = uint64_t(x) * 2 / 5;
    const uint64_t total = uint64_t(x) + (extra != 0 ? extra : least);
    return uint32_t(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
}

// Boundary values stay in the smaller unit: 60 is 60 seconds, 3,600 is 60 minutes and 86,400 is 24
// hours. Division drops the remainder, so 5,400 would read as 1 hour.
CMaxChecker::Length CMaxChecker::windowLength(uint32_t w) {
    if (w >= kSecondsPerDay + 1)
        return {w / kSecondsPerDay, loadString(kTextDays)};
    if (w > kSecondsPerHour)
        return {w / kSecondsPerHour, loadString(kTextHours)};
    if (w <= kSecondsPerMinute)
        return {w, loadString(kTextSeconds)};
    return {w / kSecondsPerMinute, loadString(kTextMinutes)};
}

void CMaxChecker::Learn(const CSMTPList& list) {
    Counts most;
    const auto& records = list.records();
    // Tries the window ending at each record. The three maxima are kept apart and may come from
    // different windows.
    for (size_t last = 0; last < records.size(); ++last) {
        const Counts counts = windowEndingAt(records, last, m_window);
        most.messages = std::max(most.messages, counts.messages);
        most.attachments = std::max(most.attachments, counts.attachments);
        most.recipients = std::max(most.recipients, counts.recipients);
    }
    // An empty base list still leaves room for a little mail: the limits become 1 message, 1
    // attachment and 2 recipients.
    m_messages = withMargin(most.messages, 1);
    m_attachments = withMargin(most.attachments, 1);
    m_recipients = withMargin(most.recipients, 2);
}

bool CMaxChecker::Check(const CSMTPList& list, std::string& text) const {
    // Also keeps size() - 1 below from wrapping on an empty list.
    if (list.empty())
        return true;
    const auto& records = list.records();
    const Counts counts = windowEndingAt(records, records.size() - 1, m_window);
    const CSMTPRecord* newestMessage = list.newestOfKind(kSmtpMessage);
    const bool newestHasAttachment = newestMessage && newestMessage->m_attachment != 0;
    const bool messagesOk = counts.messages <= m_messages;
    const bool recipientsOk = counts.recipients <= m_recipients;
    // Too many attachments count only while the newest message has one, so a plain message sent
    // after a burst of attachments is not reported for them.
    const bool attachmentsOk = counts.attachments <= m_attachments || !newestHasAttachment;
    if (messagesOk && recipientsOk && attachmentsOk)
        return true;
    // The attachment text is used only when that limit alone is broken; otherwise the kind of the
    // newest record picks the text.
    if (messagesOk && recipientsOk)
        text = Format(counts.attachments, 0, kAttachmentReport);
    else
        text = Format(counts.messages, counts.recipients, records.back().m_kind);
    return false;
}

std::string CMaxChecker::Format(uint32_t a, uint32_t b, uint32_t kind) const {
    const Length length = windowLength(m_window);
    switch (kind) {
    case kSmtpMessage:
        return formatString(kTextMessagesInWindow, {a, length.count, length.unit});
    case kSmtpRecipient:
        return formatString(kTextRecipientsInWindow, {a, b, length.count, length.unit});
    case kAttachmentReport:
        return formatString(kTextAttachmentsInWindow, {a, length.count, length.unit});
    default:
        return {};
    }
}

void CPeriodChecker::Learn(const CSMTPList& list) {
    m_messages = 0;
    m_recipients = 0;
    const auto& records = list.records();
    if (!records.empty()) {
        Counts counts;
        // Taken from the first record even when that one does not apply. If the first applicable
        // record has another date, the loop merely compares empty counts and moves on.
        int64_t currentDate = localParts(records.front().m_time).date;
        if (Applies(records.front().m_time))
            counts.add(records.front());
        for (size_t i = 1; i < records.size(); ++i) {
            if (!Applies(records[i].m_time))
                continue;
            const int64_t date = localParts(records[i].m_time).date;
            if (date != currentDate) {
                m_messages = std::max(m_messages, counts.messages);
                m_recipients = std::max(m_recipients, counts.recipients);
                counts = Counts{};
                currentDate = date;
            }
            counts.add(records[i]);
        }
        // The last day has no later date to close it, so its counts are compared here.
        m_messages = std::max(m_messages, counts.messages);
        m_recipients = std::max(m_recipients, counts.recipients);
    }
    // The margin is added once, after the loop; until then the members hold the plain maxima.
    m_messages = withMargin(m_messages, 1);
    m_recipients = withMargin(m_recipients, 2);
}

bool CPeriodChecker::Check(const CSMTPList& list, std::string& text) const {
    if (list.empty())
        return true;
    const auto& records = list.records();
    const CSMTPRecord& newest = records.back();
    // Only the stretch that the newest record falls into can raise a report; an earlier busy
    // stretch is not judged again.
    if (!Applies(newest.m_time))
        return true;
    const int64_t date = localParts(newest.m_time).date;
    Counts counts;
    for (size_t i = records.size(); i-- > 0;) {
        // A record outside the stretch is skipped, not taken as the end. With the checker for hour
        // 9, the walk passes over the 8:00 mail and stops at the first record from hour 9 of an
        // earlier date.
        if (!Applies(records[i].m_time))
            continue;
        if (localParts(records[i].m_time).date != date)
            break;
        counts.add(records[i]);
    }
    if (counts.messages <= m_messages && counts.recipients <= m_recipients)
        return true;
    text = Format(counts.messages, counts.recipients, newest.m_kind);
    return false;
}

std::string CHoursOfDayChecker::Format(uint32_t a, uint32_t b, uint32_t kind) const {
    const std::string hour = formatText("%d:00", {m_firstHour});
    if (kind == kSmtpMessage)
        return formatString(kTextMessagesSinceHour, {a, hour});
    if (kind == kSmtpRecipient)
        return formatString(kTextRecipientsSinceHour, {a, b, hour});
    return {};
}

bool CHoursOfDayChecker::Applies(int64_t time) const {
    const int hour = localParts(time).hour;
    // Both ends are included, so a checker made with 9 and 9 covers 9:00:00 to 9:59:59.
    return m_firstHour <= hour && hour <= m_lastHour;
}

std::string CDayOfWeekChecker::Format(uint32_t a, uint32_t b, uint32_t kind) const {
    if (kind == kSmtpMessage)
        return formatString(kTextMessagesToday, {a});
    if (kind == kSmtpRecipient)
        return formatString(kTextRecipientsToday, {a, b});
    return {};
}

bool CDayOfWeekChecker::Applies(int64_t time) const {
    return localParts(time).weekday + 1 == m_day;
}

CCheckerList::CCheckerList(Detection detection) : m_detection(std::move(detection)) {
    for (uint32_t window : kWindows)
        m_checkers.push_back(std::make_unique<CMaxChecker>(window));
    for (int hour = 0; hour <= kLastCheckedHour; ++hour)
        m_checkers.push_back(std::make_unique<CHoursOfDayChecker>(hour, hour));
    for (int day = 1; day <= kDaysPerWeek; ++day)
        m_checkers.push_back(std::make_unique<CDayOfWeekChecker>(day));
}

void CCheckerList::Learn(const CSMTPList& list) {
    // While detection is off, limits learned before stay in place.
    if (m_detection() == 0)
        return;
    for (const auto& checker : m_checkers)
        checker->Learn(list);
}

bool CCheckerList::Check(const CSMTPList& list, std::string& text) const {
    if (m_detection() == 0 || m_checkers.empty())
        return true;
    for (const auto& checker : m_checkers) {
        // The checker that fails has written the text, and stopping here keeps a later one from
        // overwriting it. When all pass, the text is left untouched.
        if (!checker->Check(list, text))
            return false;
    }
    return true;
}

} // namespace hv
