/*
 * Turns one notification record into a line of text. The record's kind decides which fields are
 * read: process operations and SMTP commands return early, and what is left is described as a
 * packet.
 */
#include "app/NotificationLine.h"

#include "platform/PrintableText.h"

#include <cstdio>

namespace hv {
namespace {

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

std::string dotted(uint32_t a) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return buf;
}

} // namespace

std::string describeNotification(const NotificationRecord& r) {
    const std::string head =
        "notification: class " + std::to_string(r.recordClass()) + " type " + std::to_string(r.type());
    if (r.isProcessOperation()) {
        std::string params;
        for (size_t i = 0; i < kParameterCount; ++i)
            params += (i ? " " : "") + hex(r.parameter(i));
        return head + " process operation by PID " + std::to_string(r.pid()) + " (allow " +
               hex(r.allowAnswer()) + ", deny " + hex(r.denyAnswer()) + ") parameters " + params;
    }
    if (r.type() == kSmtpCommandType)
        return head + " SMTP \"" + printableText(r.smtpText()) + "\"";
    std::string text = head + (r.isInbound() ? " inbound" : " outbound") + " protocol " +
                       std::to_string(r.protocol()) + " " + dotted(r.sourceAddress());
    // Only TCP (6) and UDP (17) have ports to show; other protocols get bare addresses.
    if (r.protocol() == 6 || r.protocol() == 17)
        text += ":" + std::to_string(r.sourcePort()) + " -> " + dotted(r.destinationAddress()) + ":" +
                std::to_string(r.destinationPort());
    else
        text += " -> " + dotted(r.destinationAddress());
    return text + " PID " + std::to_string(r.packetPid());
}

} // namespace hv
