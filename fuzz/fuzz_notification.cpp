// Notification records straight from the device: every field reader, the parameter reader past its
// end and the SMTP text must stay inside the record for any bytes.

#include "driver/NotificationRecord.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<hv::NotificationRecord> record = hv::NotificationRecord::decode(std::span(data, size));
    if (!record)
        return 0;
    volatile uint64_t sink = record->time() + record->recordClass() + record->type() + record->pid() +
                             record->allowAnswer() + record->denyAnswer() + record->protocol() +
                             record->sourceAddress() + record->destinationAddress() + record->sourcePort() +
                             record->destinationPort() + record->icmpType() + record->packetPid();
    hv::ParameterReader reader(*record);
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i)
        sink = sink + (reader.next(value) ? value : 0);
    std::string text = record->smtpText();
    if (text.size() > hv::kSmtpTextSize)
        __builtin_trap();
    (void)sink;
    return 0;
}
