#pragma once

// The e-mail checkers: each learns from the base list how much mail is normal in one kind of stretch
// of time (a sliding window, an hour of the day, a day of the week), adds a safety margin, and tells
// whether the newest stretch of the current list stays within it, with a text for the e-mail alert
// when it does not. Limits are never stored: they are learned again from the base list.
//
// Hours, days and dates are those of each record's time in the local time zone of the process (TZ).

#include "anomaly/SmtpRecord.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hv {

// A learned maximum with its safety margin: x + x * 2 / 5, or x + `least` when that adds nothing.
// Saturates instead of overflowing.
uint32_t withMargin(uint32_t x, uint32_t least);

class CChecker {
public:
    virtual ~CChecker() = default;
    virtual void Learn(const CSMTPList& list) = 0;
    // True when the traffic is normal; otherwise false with the alert text in `text` (which may be
    // empty when the newest record is a reset).
    virtual bool Check(const CSMTPList& list, std::string& text) const = 0;
    virtual std::string Format(uint32_t a, uint32_t b, uint32_t kind) const = 0;
};

// The most messages, messages with an attachment and recipients in any window of a fixed length that
// ends at a record.
class CMaxChecker : public CChecker {
public:
    explicit CMaxChecker(uint32_t windowSeconds) : m_window(windowSeconds) {}

    void Learn(const CSMTPList& list) override;
    bool Check(const CSMTPList& list, std::string& text) const override;
    // The alert text for `a` messages and `b` recipients in this window: by kind, 1333 (a message
    // start is newest), 1334 (a recipient), empty (a reset), or 1345 for kAttachmentReport.
    std::string Format(uint32_t a, uint32_t b, uint32_t kind) const override;
    static constexpr uint32_t kAttachmentReport = 0x100;

    struct Length {
        uint32_t count = 0;
        std::string unit;
    };
    static Length windowLength(uint32_t seconds);

    uint32_t m_window;
    uint32_t m_messages = 0;
    uint32_t m_attachments = 0;
    uint32_t m_recipients = 0;
};

// The most messages and recipients on one day within the stretch the checker covers.
//
// Records are grouped by their whole local date (year, month and day). Grouping by the day of the
// month alone would merge, say, 5 January and 5 February when nothing in between fell into the
// stretch, and learn a limit twice as high as any real day.
class CPeriodChecker : public CChecker {
public:
    void Learn(const CSMTPList& list) override;
    bool Check(const CSMTPList& list, std::string& text) const override;
    virtual bool Applies(int64_t time) const = 0;

    uint32_t m_messages = 0;
    uint32_t m_recipients = 0;
};

class CHoursOfDayChecker : public CPeriodChecker {
public:
    CHoursOfDayChecker(int firstHour, int lastHour) : m_firstHour(firstHour), m_lastHour(lastHour) {}
    // Text 1340 (kind 0) or 1341 (kind 1) with `a` messages, `b` recipients and the first hour.
    std::string Format(uint32_t a, uint32_t b, uint32_t kind) const override;
    bool Applies(int64_t time) const override;

    int m_firstHour;
    int m_lastHour;
};

class CDayOfWeekChecker : public CPeriodChecker {
public:
    explicit CDayOfWeekChecker(int day) : m_day(day) {}
    // Text 1338 (kind 0) or 1339 (kind 1).
    std::string Format(uint32_t a, uint32_t b, uint32_t kind) const override;
    bool Applies(int64_t time) const override; // local day of the week + 1 (Sunday 1) is m_day

    int m_day; // 1 Sunday to 7 Saturday
};

// All checkers in their fixed order: windows of 30, 60, 300, 900 and 3,600 seconds; the hours 0 to 22
// (hour 23 has no checker of its own); the days of the week 1 to 7. The first checker that finds a
// departure decides the text.
class CCheckerList : public CChecker {
public:
    // "EmailDetection": 0 leaves the limits alone and makes every check normal.
    using Detection = std::function<uint32_t()>;
    explicit CCheckerList(Detection detection);

    void Learn(const CSMTPList& list) override;
    bool Check(const CSMTPList& list, std::string& text) const override;
    std::string Format(uint32_t, uint32_t, uint32_t) const override { return {}; }

    const std::vector<std::unique_ptr<CChecker>>& checkers() const { return m_checkers; }

private:
    Detection m_detection;
    std::vector<std::unique_ptr<CChecker>> m_checkers;
};

} // namespace hv
