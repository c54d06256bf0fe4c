// The e-mail monitor fed from the simulated host: its SMTP notifications go in, and a departure
// switches the host's block-mail setting on, after which it refuses outbound mail.

#include "MailFixtures.h"
#include "anomaly/MailMonitor.h"
#include "driver/DeviceControl.h"
#include "driver/NotificationRecord.h"
#include "filterdriver/Decisions.h"
#include "sim/SimHost.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// The device channel straight into an in-process simulated host.
class InProcessDevice : public DeviceControl {
public:
    explicit InProcessDevice(sim::SimHost& host) : m_host(host) {}
    std::optional<ReplyFrame> call(uint32_t code, std::span<const uint8_t> input, uint32_t outputCapacity,
                                   int descriptor) override {
        RequestFrame request{code, outputCapacity, std::vector<uint8_t>(input.begin(), input.end())};
        return m_host.handleDevice(request, descriptor, 0.0);
    }

private:
    sim::SimHost& m_host;
};

constexpr uint32_t kMailerPid = 300;

class MailSimHost : public ::testing::Test {
protected:
    MailSimHost()
        : host(sim::parseScenario("process 300 4 \"C:\\Mail\\mailer.exe\"\n", "mail.scn").scenario),
          device(host) {
        MailHooks hooks;
        hooks.blockMail = [this] {
            settings.m_blockMail = 1;
            device.setBlockMail(true);
        };
        hooks.showAlert = [this](const std::string& text) { alerts.push_back(text); };
        monitor = std::make_unique<CMailMonitor>(settings, dir.path(), hooks);
        monitor->Start();
    }

    // The mailer sends a line; returns the notification the host made of it.
    NotificationRecord sendThroughHost(const std::string& line) {
        const std::string error =
            host.inject("smtp " + std::to_string(kMailerPid) + " \"" + line + "\"", 0.0);
        EXPECT_EQ(error, "");
        auto bytes = host.takeNotification();
        EXPECT_TRUE(bytes);
        return bytes ? *NotificationRecord::decode(*bytes) : NotificationRecord();
    }

    // Hands a line that went through the host to the monitor, at the test's own time.
    MailOutcome relay(const std::string& line, int64_t time) {
        const NotificationRecord record = sendThroughHost(line);
        EXPECT_EQ(record.type(), sim::nettype::Smtp);
        return monitor->OnSmtpCommandAt(record.smtpText(), time);
    }

    test::ScopedTimeZone tz{"UTC"};
    test::TempDir dir;
    sim::SimHost host;
    InProcessDevice device;
    ManagerSettings settings;
    std::unique_ptr<CMailMonitor> monitor;
    std::vector<std::string> alerts;
};

TEST_F(MailSimHost, AnAnomalyBlocksOutboundMailInTheHost) {
    ASSERT_TRUE(device.setFilterMode(2));
    settings.m_smtpTraining = 7;
    const int64_t t0 = test::kSunday10;
    relay("MAIL FROM:<me@example.org>", t0);
    relay("RCPT TO:<a@example.org>", t0 + 1);
    relay("DATA", t0 + 2);
    const int64_t t = t0 + 7 * 86400;
    MailOutcome outcome;
    for (int i = 0; i < 3; ++i) {
        relay("MAIL FROM:<me@example.org>", t + 5 * i);
        relay("RCPT TO:<b@example.org>", t + 5 * i + 1);
        outcome = relay("DATA", t + 5 * i + 2);
    }
    EXPECT_FALSE(monitor->Training());
    EXPECT_TRUE(outcome.alerted);
    EXPECT_EQ(alerts, (std::vector<std::string>{
                          "3 e-mails have been sent to 3 recipients within the last 30 Seconds."}));
    EXPECT_TRUE(host.driver().blockMail());
    EXPECT_EQ(host.dump(0.0)["block_mail"], true);

    // From now on the host refuses the mailer's connections instead of reporting its commands.
    EXPECT_EQ(sendThroughHost("MAIL FROM:<me@example.org>").type(), sim::nettype::MailBlocked);
}

} // namespace
} // namespace hv
