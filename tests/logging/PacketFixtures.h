#pragma once

// Fixtures for packet-record tests: a device that answers the owner questions from a small process
// table, notification records built field by field, and scoped time zone and locale settings.

#include "driver/DeviceControl.h"
#include "driver/NotificationRecord.h"
#include "driver/TextField.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

// Answers 0x222004 with `ownerAnswer` (any size, to test short answers), 0x22205C and 0x222060 from
// its tables, and records every request.
class FakeOwnerDevice : public DeviceControl {
public:
    struct Call {
        uint32_t code;
        std::vector<uint8_t> input;
    };

    std::optional<ReplyFrame> call(uint32_t code, std::span<const uint8_t> input, uint32_t, int) override {
        calls.push_back({code, {input.begin(), input.end()}});
        if (code == ioctl::QueryPortOwner)
            return ownerAnswer ? std::optional(ReplyFrame{ownerStatus, *ownerAnswer}) : std::nullopt;
        const uint32_t pid = input.size() >= 4 ? readU32(input, 0) : 0;
        if (code == ioctl::GetParentPid && parents.count(pid)) {
            std::vector<uint8_t> out;
            appendU32(out, parents[pid]);
            return ReplyFrame{FrameStatus::Ok, out};
        }
        if (code == ioctl::GetProcessPath && paths.count(pid)) {
            std::vector<uint8_t> out(kPathFieldSize, 0);
            writeTextField(out, paths[pid]);
            return ReplyFrame{FrameStatus::Ok, out};
        }
        return ReplyFrame{FrameStatus::Failed, {}};
    }

    void setOwner(uint32_t pid, uint32_t secondPid, const std::string& path, const std::string& parentPath) {
        std::vector<uint8_t> out(kPortOwnerSize, 0);
        writeU32(out, 0, pid);
        writeU32(out, 4, secondPid);
        writeTextField(std::span(out).subspan(20, kPathFieldSize), path);
        writeTextField(std::span(out).subspan(280, kPathFieldSize), parentPath);
        ownerAnswer = out;
    }

    std::vector<uint32_t> codes() const {
        std::vector<uint32_t> out;
        for (const Call& c : calls)
            out.push_back(c.code);
        return out;
    }

    std::optional<std::vector<uint8_t>> ownerAnswer;
    FrameStatus ownerStatus = FrameStatus::Ok;
    std::map<uint32_t, uint32_t> parents;
    std::map<uint32_t, std::string> paths;
    std::vector<Call> calls;
};

inline constexpr uint8_t kOutboundClass = 0;

// A network notification; addresses in host order (first octet most significant).
struct PacketShape {
    uint8_t recordClass = kOutboundClass;
    uint8_t kind = 0;
    uint8_t protocol = 6;
    uint32_t source = 0;
    uint32_t destination = 0;
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    uint8_t icmpType = 0;
    bool syn = false;
    uint64_t fileTime = 0;
};

inline NotificationRecord makeRecord(const PacketShape& desc) {
    NotificationRecord record;
    record.setClass(desc.recordClass);
    record.setType(desc.kind);
    record.setIpHeader(desc.protocol, desc.source, desc.destination);
    if (desc.protocol == 1)
        record.setIcmpType(desc.icmpType);
    else
        record.setPorts(desc.sourcePort, desc.destinationPort);
    record.setTime(desc.fileTime);
    std::array<uint8_t, kNotificationSize> bytes = record.bytes();
    bytes[43] = desc.syn ? 0x02 : 0x10; // TCP flag byte: SYN, or ACK alone
    return *NotificationRecord::decode(bytes);
}

inline constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// FILETIME of a UTC calendar time.
inline uint64_t fileTimeUtc(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const int64_t unixSeconds = int64_t(timegm(&tm));
    return uint64_t(unixSeconds + 11'644'473'600LL) * 10'000'000ULL;
}

// Sets an environment variable for its lifetime and restores the earlier value afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value, 1);
        tzset();
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
        tzset();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace hv::test
