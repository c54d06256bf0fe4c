// SMTP command lines come from whatever a local program sends, through the driver: any bytes must be
// handled without fault, and the lists must keep their shape: a reset is the newest record of the list
// it went to, training never holds more days than it is set to, stored lists read back as they were.

#include "anomaly/MailArchive.h"
#include "anomaly/MailMonitor.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void checkStoredForm(const hv::CSMTPList& list) {
    const hv::SmtpListRead back = hv::decodeSmtpList(hv::encodeSmtpList(list));
    check(!back.damaged && back.records == list.records());
}

} // namespace

// Input: one byte of settings (training days, detection), then steps of a signed 16-bit time step, an
// operation byte and, for a line, a length byte and the line (at most the driver's 38 bytes).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    hv::ManagerSettings settings;
    settings.m_smtpTraining = data[0] & 0x3;
    settings.m_emailDetection = (data[0] >> 2) % 3;
    hv::CMailMonitor monitor(settings, std::string(), {});
    monitor.Start();
    int64_t time = 1'700'000'000;
    size_t at = 1;
    while (at + 3 <= size) {
        time += int16_t(hv::readU16({data, size}, at));
        const uint8_t op = data[at + 2];
        at += 3;
        if (op == 0xFF) {
            monitor.OnSmtpAttachment();
        } else if (op == 0xFE) {
            monitor.AcceptRecentMail();
        } else if (op == 0xFD) {
            settings.m_blockMail = 0;
        } else {
            const size_t length = std::min<size_t>({size_t(op % 39), size - at});
            const std::string_view line(reinterpret_cast<const char*>(data + at), length);
            at += length;
            const hv::MailOutcome outcome = monitor.OnSmtpCommandAt(line, time);
            check(!outcome.alerted || !outcome.normal);
            if (settings.m_emailDetection != 0 && line.starts_with("RSET")) {
                const hv::CSMTPList& list = monitor.Training()
                                                ? static_cast<const hv::CSMTPList&>(monitor.Base())
                                                : monitor.Current();
                check(!list.empty() && list.records().back().m_kind == hv::kSmtpReset);
            }
            check(!monitor.Training() || monitor.Base().daysCovered() <= int64_t(settings.m_smtpTraining));
        }
    }
    checkStoredForm(monitor.Base());
    checkStoredForm(monitor.Current());
    return 0;
}
