#include "app/NotificationLine.h"

#include "driver/NotificationRecord.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// The SMTP command line comes from whatever program sends the mail; printed raw, its control bytes
// would reach the terminal the controller writes to.
TEST(NotificationLine, SmtpCommandLinesShowTheirControlBytesEscaped) {
    NotificationRecord record;
    record.setType(kSmtpCommandType);
    record.setSmtpText("RCPT TO:<a@b>\x1B[2J\r\nDATA");
    const std::string line = describeNotification(record);
    EXPECT_NE(line.find("SMTP \"RCPT TO:<a@b>\\x1B[2J\\x0D\\x0ADATA\""), std::string::npos) << line;
    for (const char c : line)
        EXPECT_GE(static_cast<unsigned char>(c), 0x20) << line;
}

} // namespace
} // namespace hv
