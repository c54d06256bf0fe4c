/*
 * Sends driver notification records through a CNetworkEventHandler and checks what each one leads
 * to: alerts, notices, live-log lines, database rows, trace lines and driver calls, including
 * their order. The fixture joins the rule manager, quarantine, mail monitor and logs to a fake
 * driver, a fake host and recording alert windows. They meet in one EventContext, `services`,
 * which tests go on changing after the handler has been built from it. A test sets settings and
 * lists first, passes a record to handle(), then compares what the recorders kept. Table-driven
 * tests share one fixture across their cases, so each loop has to reset the state that an earlier
 * round left behind.
 */
#include "events/NetworkEvents.h"

#include "FakeEventAlerts.h"
#include "PolicyFixture.h"
#include "anomaly/MailMonitor.h"
#include "driver/TextField.h"
#include "events/AlertKeys.h"
#include "events/EventAlerts.h"
#include "events/EventContext.h"
#include "inspection/Quarantine.h"
#include "logging/FirewallLogList.h"
#include "logging/LogDatabase.h"
#include "logging/ServiceNames.h"
#include "network/NetworkChange.h"
#include "rules/FileIdentity.h"
#include "rules/Manager.h"
#include "rules/RuleKeys.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hv {
namespace {

using test::FakeDevice;
using test::PolicyHost;

constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kBlockedType = 3;
constexpr uint8_t kReportType = 1;
constexpr uint32_t kLocal = 0xC0A80105;  // 192.168.1.5
constexpr uint32_t kRemote = 0x5DB8D822; // 93.184.216.34
// The key under which the fixture files the packet's owner in NetDevice. packetRecord() uses this
// port as the local end in both directions, so inbound and outbound packets find the same process.
constexpr uint16_t kLocalPort = 40000;
// The mixed case matters: tests expect paths to be shown exactly like this, while the
// don't-ask-again entry for the same file is written in lower case.
constexpr char kAppPath[] = "C:\\Apps\\Browser.exe";
constexpr char kParentPath[] = "C:\\Apps\\Launcher.exe";
constexpr uint32_t kAppPid = 100;
constexpr uint32_t kParentPid = 50;

// 7 January 2024, a Sunday, 10:00 UTC.
constexpr int64_t kSunday10 = 1'704'621'600;
constexpr int64_t kDay = 86'400;

// A Windows FILETIME counts 100-nanosecond ticks from 1601, so the 11,644,473,600 seconds between
// 1601 and 1970 are added before scaling by ten million. The sum is made in signed arithmetic and
// converted afterwards.
uint64_t fileTime(int64_t unixSeconds) {
    return uint64_t(unixSeconds + 11'644'473'600LL) * 10'000'000ULL;
}

// The answer of the port-owner query for a local port.
struct Owner {
    uint32_t pid = 0;
    uint32_t parentPid = 0;
    std::string path;
    std::string parentPath;
};

// The test's driver: knows the owners of local ports besides the processes of FakeDevice, and keeps
// every code it was sent and every block-mail value.
class NetDevice : public FakeDevice {
public:
    std::optional<ReplyFrame> call(uint32_t code, std::span<const uint8_t> input, uint32_t capacity,
                                   int descriptor) override {
        // Recorded before any branch, so a query that ends in failure is counted too.
        codes.push_back(code);
        // This only takes a copy of the value. The code is not QueryPortOwner, so the call still
        // goes on to FakeDevice below.
        if (code == ioctl::SetBlockMail)
            blockMail.push_back(readU32(input, 0));
        if (code != ioctl::QueryPortOwner)
            return FakeDevice::call(code, input, capacity, descriptor);
        // The port arrives in network byte order, high byte first: 40000 is 0x9C40, so input[0] is
        // 0x9C and input[1] is 0x40.
        const uint16_t port = uint16_t(input[0] << 8 | input[1]);
        const auto found = owners.find(port);
        // A port without an entry gives a failed frame rather than an empty owner. Tests clear
        // `owners` to get this answer and so reach the handler's fallback to the PID carried in
        // the packet.
        if (found == owners.end())
            return ReplyFrame{FrameStatus::Failed, {}};
        ReplyFrame reply;
        // The reply has its full fixed size before anything is written, because the fields go to
        // fixed offsets: the PIDs at 0 and 4, the two paths at 20 and 280. Bytes between them are
        // left as resize() made them.
        reply.output.resize(kPortOwnerSize);
        writeU32(reply.output, 0, found->second.pid);
        writeU32(reply.output, 4, found->second.parentPid);
        writeTextField(std::span(reply.output).subspan(20, kPathFieldSize), found->second.path);
        writeTextField(std::span(reply.output).subspan(280, kPathFieldSize), found->second.parentPath);
        return reply;
    }

    size_t count(uint32_t code) const { return size_t(std::count(codes.begin(), codes.end(), code)); }

    std::map<uint16_t, Owner> owners;
    std::vector<uint32_t> codes;
    std::vector<uint32_t> blockMail;
};

class RoutedHost : public PolicyHost {
public:
    // The optional is engaged even when the list is empty, so the host reports "no routes" and
    // never "routes could not be read".
    std::optional<std::vector<HostRoute>> routes() override { return routeList; }
    std::vector<HostRoute> routeList;
};

// The recording alert windows, also keeping the order of what the handler asked of them.
class RecordingAlerts : public test::FakeEventAlerts {
public:
    // Each override notes its step first and then forwards to the base class, which keeps the
    // content. Tests can therefore check the order in `calls` and the details in lists such as
    // `queued` or `networkAlerts`.
    bool EnqueueAlert(AlertQueue queue, QueueItem item) override {
        calls.push_back("enqueue");
        return FakeEventAlerts::EnqueueAlert(queue, std::move(item));
    }
    void RaiseNetworkAlert(const CHVPacket& packet) override {
        calls.push_back("raise");
        FakeEventAlerts::RaiseNetworkAlert(packet);
    }
    void showBlockedTrafficNotice(const CHVPacket& packet) override {
        calls.push_back("traffic notice");
        FakeEventAlerts::showBlockedTrafficNotice(packet);
    }
    void showBlockedMailNotice() override {
        calls.push_back("mail notice");
        FakeEventAlerts::showBlockedMailNotice();
    }
    void showMailAlert(const std::string& text) override {
        calls.push_back("mail alert");
        FakeEventAlerts::showMailAlert(text);
    }

    // One sequence shared by the windows and the live log: the fixture's subscription adds "live"
    // and "flash" to it. That is what lets a test compare the order of steps across both.
    std::vector<std::string> calls;
    // The application texts of the live log's lines, which the fixture hears from the log.
    std::vector<std::string> liveTraffic;
};

// Counts the two questions a change of network can raise. The remaining callbacks are empty
// because no test here looks at them.
class RecordingPrompts : public NetworkPromptWindows {
public:
    void showSwitchQuestion(const std::string&, int) override { ++switchQuestions; }
    void showNewNetworks(const NewNetworksView&) override { ++newNetworks; }
    void updateNewNetworks(const NewNetworksView&) override {}
    void closeSwitchQuestion() override {}
    void closeNewNetworks() override {}
    void refreshProfileViews() override {}
    int switchQuestions = 0;
    int newNetworks = 0;
};

// A packet notification. `syn` sets the SYN flag of a TCP header; `packetPid` is the PID the driver
// attributes the packet to (offset 44).
struct PacketShape {
    uint8_t type = kReportType;
    bool inbound = false;
    uint8_t protocol = kTcp;
    bool syn = true;
    // Zero means the driver attributed the packet to no process, which leaves nothing to fall back
    // on when the port has no owner either.
    uint32_t packetPid = 0;
    uint32_t remote = kRemote;
};

// Builds the packet as seen from this machine. Outbound it runs from kLocal:40000 to remote:80;
// inbound both the addresses and the ports swap, so kLocal:40000 becomes the destination.
NotificationRecord packetRecord(const PacketShape& shape) {
    NotificationRecord record;
    record.setTime(fileTime(kSunday10));
    record.setClass(shape.inbound ? kInboundClass : 0);
    record.setType(shape.type);
    const uint32_t source = shape.inbound ? shape.remote : kLocal;
    const uint32_t destination = shape.inbound ? kLocal : shape.remote;
    record.setIpHeader(shape.protocol, source, destination);
    record.setPorts(shape.inbound ? 80 : kLocalPort, shape.inbound ? kLocalPort : 80);
    record.setPacketPid(shape.packetPid);
    // The TCP flags are patched into the raw bytes, where 0x02 is the SYN bit, and the result is
    // decoded into a new record. This must follow the setters, since later changes to `record`
    // would not reach the copied bytes.
    std::array<uint8_t, kNotificationSize> bytes = record.bytes();
    if (shape.syn)
        bytes[43] = 0x02;
    return *NotificationRecord::decode(bytes);
}

// The time is a parameter here, unlike in the other builders, because the mail monitor judges
// messages by how closely they follow each other.
NotificationRecord smtpRecord(std::string_view line, int64_t time) {
    NotificationRecord record;
    record.setTime(fileTime(time));
    record.setType(kSmtpCommandType);
    record.setSmtpText(line);
    return record;
}

// For kinds that are handled by their type alone. Ports, addresses and text stay as a default
// record has them.
NotificationRecord bareRecord(uint8_t type) {
    NotificationRecord record;
    record.setTime(fileTime(kSunday10));
    record.setType(type);
    return record;
}

// Holds the process in UTC for its lifetime, so that results depending on local time do not vary
// with the machine running the tests. The C library caches the zone, hence a tzset() after each
// change of TZ.
class ScopedUtc {
public:
    ScopedUtc() {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~ScopedUtc() {
        // An empty optional means TZ was not set at all, which is different from being set to an
        // empty string, so it is restored by removing the variable.
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

class NetworkEventsTest : public ::testing::Test {
protected:
    NetworkEventsTest() {
        // Drive map and machine environment are process-wide state. They are reset before the
        // quarantine loads and again in the destructor, so that neither an earlier nor a later
        // test shares them.
        resetDriveMap();
        resetMachineEnvironment();
        quarantine.ReloadQuarantine();
        log.open(files.file("hvlog.db"));
        // `services` was created by context() with the required parts only. The optional ones are
        // attached here, before makeMailHooks() is given the context.
        services.log = &log;
        services.alerts = &alerts;
        services.liveLog = &liveLog;
        // What the main window would hear from the live log: the line, and a tray flash when logged.
        m_liveAdded = liveLog.Added.Subscribe([this](const FirewallLogLine& line, bool logged) {
            alerts.calls.push_back("live");
            alerts.liveTraffic.push_back(line.application);
            if (logged)
                alerts.calls.push_back("flash");
        });
        services.traceHook = [this](std::string_view line) { traced.emplace_back(line); };
        mail.SetHooks(makeMailHooks(services));
        mail.Start();
        // The default owner behind kLocalPort. Tests that need an ownerless packet clear this map,
        // and since each test gets its own fixture the entry returns for the next one.
        device.owners[kLocalPort] = {kAppPid, kParentPid, kAppPath, kParentPath};
        // For kind 17 the packet asks the driver for the parent of the owner's second PID; here the
        // launcher stands as its own parent so that every kind names it.
        device.process(kParentPid, kParentPath, kParentPid);
    }
    ~NetworkEventsTest() override {
        resetMachineEnvironment();
        resetDriveMap();
    }

    // The parts every step needs; the optional ones are left out.
    EventContext context() {
        // Each call makes a separate context over the same shared objects. A test can thus build a
        // second one without windows, log or hooks while rules and settings stay common to both.
        return EventContext{.reg = *reg,
                            .device = device,
                            .host = host,
                            .paths = paths,
                            .settings = settings,
                            .manager = manager,
                            .quarantine = quarantine,
                            .mail = mail,
                            .publishers = verifier,
                            .serviceNames = serviceNames};
    }

    void handle(const NotificationRecord& record) { handler.Handle(record); }
    void handle(const PacketShape& shape) { handler.Handle(packetRecord(shape)); }

    std::vector<PacketLogRow> rows() { return log.packetRows(); }

    // Writes a file on drive C: and returns its Windows path.
    std::string putFile(const std::string& relative, const std::string& contents) const {
        // The file is written below the directory that plays drive C:, while the returned name is
        // the Windows form: "Apps/Changed.exe" gives "C:\Apps\Changed.exe". Writing the same name
        // again replaces the contents, which is how a test simulates a substituted program.
        const std::filesystem::path path = std::filesystem::path(xdg.driveC()) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
        std::string windows = "C:\\" + relative;
        std::replace(windows.begin(), windows.end(), '/', '\\');
        return windows;
    }

    // The order of declarations is the order of construction, reversed on destruction. The zone
    // comes first so that it covers the life of everything else, and `reg`, `device`, `host` and
    // `settings` must precede the objects built on them.
    ScopedUtc utc;
    test::ScopedXdg xdg;
    test::TempDir files;
    std::unique_ptr<Registry> reg = makeMemoryRegistry();
    AppSettings settings{[] { return test::kNow; }};
    NetDevice device;
    RoutedHost host;
    // The last argument maps a path to itself, so resolved paths come out exactly as FakeDevice
    // names them.
    ProcessPathResolver paths{&device, &host, "C:\\Windows", [](const std::string& p) { return p; }};
    CHVManager manager{*reg, device, host};
    CQuarantine quarantine{*reg, settings};
    LogDatabase log;
    PublisherVerifier verifier{TrustConfig{files.file("roots"), files.file("catalogs"), false}};
    RecordingAlerts alerts;
    CMailMonitor mail{manager.Settings(), ""};
    ServiceNames serviceNames;
    // Must stay below the members that context() refers to and above the handler that is built
    // from it.
    EventContext services = context();
    CNetworkEventHandler handler{services};
    std::vector<std::string> traced;
    CFirewallLogList liveLog;
    // Declared last and so destroyed first, while the live log and the `alerts` object that its
    // callback writes to still exist.
    Subscription m_liveAdded;
};

// --- E-mail ---------------------------------------------------------------------------------------

class MailEventsTest : public NetworkEventsTest {
protected:
    void send(std::string_view line, int64_t time) { handle(smtpRecord(line, time)); }

    // Sends one complete message, a command per second. With two recipients at time t that is MAIL
    // at t, RCPT at t+1 and t+2, and DATA at t+3.
    void sendMessage(int64_t time, int recipients) {
        send("MAIL FROM:<me@example.org>", time);
        for (int i = 0; i < recipients; ++i)
            send("RCPT TO:<you@example.org>", time + 1 + i);
        send("DATA", time + 1 + recipients);
    }

    // A week of training on one message, then three quick messages: the third is a departure.
    void trainAndDepart() {
        sendMessage(kSunday10, 2);
        // Exactly seven days later, so again a Sunday at 10:00. The MAIL command sent at this
        // moment is the one that ends training, which the assertion after it confirms before the
        // burst goes on.
        const int64_t t = kSunday10 + 7 * kDay;
        send("MAIL FROM:<me@example.org>", t);
        ASSERT_FALSE(mail.Training());
        send("RCPT TO:<you@example.org>", t + 1);
        send("DATA", t + 2);
        // With the message just sent, these make three one-recipient messages starting at t, t+5
        // and t+10. That is the "3 e-mails" to "3 recipients" within 30 seconds of the expected
        // alert text.
        sendMessage(t + 5, 1);
        sendMessage(t + 10, 1);
    }
};

TEST_F(MailEventsTest, AnomalyAlertsAndBlocksMailOnlyWhenNeitherBlockedNorShown) {
    struct Case {
        const char* name;
        uint32_t blockMail;
        bool alertShown;
        bool alerted;
    };
    const Case cases[] = {
        {"first anomaly", 0, false, true},
        {"mail already blocked", 1, false, false},
        {"e-mail alert already shown", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one monitor, so the lists are emptied and the training state is worked
        // out again. Otherwise the second case would start from the first one's history, already
        // trained.
        mail.ResetMailLists();
        mail.UpdateMailTraining();
        // Assigned over rather than replaced by a new object, because `services` and the live-log
        // callback refer to this very instance.
        alerts = RecordingAlerts{};
        device.blockMail.clear();
        manager.Settings().m_blockMail = c.blockMail;
        alerts.mailAlertOpen = c.alertShown;

        trainAndDepart();

        EXPECT_EQ(alerts.mailAlerts.size(), c.alerted ? 1u : 0u);
        if (c.alerted) {
            EXPECT_EQ(alerts.mailAlerts[0],
                      "3 e-mails have been sent to 3 recipients within the last 30 Seconds.");
            // A single entry shows that blocking was sent to the driver once and not repeated for
            // the commands that follow the alert.
            EXPECT_EQ(device.blockMail, std::vector<uint32_t>{1});
        } else {
            EXPECT_TRUE(device.blockMail.empty());
        }
        // An anomaly that raises no alert must not change the setting either: it stays 1 when mail
        // was already blocked, and 0 when an alert window was already open.
        EXPECT_EQ(manager.Settings().m_blockMail, c.alerted ? 1u : c.blockMail);
        // SMTP records are never packets.
        EXPECT_TRUE(alerts.liveTraffic.empty());
    }
}

TEST_F(MailEventsTest, DetectionOffLeavesCommandsAndAttachmentsUnrecorded) {
    manager.Settings().m_emailDetection = 1;
    sendMessage(kSunday10, 1);
    // The three commands of a one-recipient message leave two records. The assertion makes sure
    // there is something to compare, so that "unchanged" below is not merely "still empty".
    ASSERT_EQ(mail.Base().records().size(), 2u);
    const auto before = mail.Base().records();

    manager.Settings().m_emailDetection = 0;
    // The attachment comes first, while the recorded message is the latest one known. If detection
    // were ignored, this would mark that message and the comparison with `before` would fail.
    handle(bareRecord(kSmtpAttachmentType));
    sendMessage(kSunday10 + 60, 3);
    EXPECT_EQ(mail.Base().records(), before);
    EXPECT_TRUE(mail.Current().records().empty());
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(alerts.calls.empty());
}

TEST_F(MailEventsTest, AttachmentMarksTheMessageAndDetectionTwoLogsEachCommand) {
    manager.Settings().m_emailDetection = 2;
    send("MAIL FROM:<me@example.org>", kSunday10);
    handle(bareRecord(kSmtpAttachmentType));
    ASSERT_EQ(mail.Base().records().size(), 1u);
    EXPECT_EQ(mail.Base().records()[0].m_attachment, 1u);
    const auto logged = rows();
    // Two records were handled but one row is expected: the command is logged, while the
    // attachment only marks the message already recorded.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].application, "MAIL FROM:<me@example.org>");
    EXPECT_EQ(logged[0].remotePort, kEmailRemotePort);
}

TEST_F(NetworkEventsTest, BlockedMailNoticeOnlyWhenNoMailWindowOrNoticeIsShown) {
    struct Case {
        const char* name;
        bool noticeShown;
        bool mailAlertShown;
        bool mailDetailsShown;
        bool notice;
    };
    const Case cases[] = {
        {"nothing shown", false, false, false, true},
        {"general alert shown", true, false, false, false},
        {"e-mail alert shown", false, true, false, false},
        {"e-mail details open", false, false, true, false},
    };
    manager.Settings().m_showBaloon = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts = RecordingAlerts{};
        alerts.noticeOpen = c.noticeShown;
        alerts.mailAlertOpen = c.mailAlertShown;
        alerts.mailDetailsOpen = c.mailDetailsShown;
        // Rows pile up in the database across the cases, so each round compares with the count it
        // started from.
        const size_t rowsBefore = rows().size();

        handle(PacketShape{.type = kMailBlockedType, .packetPid = 0});

        // Only this entry is counted, not the whole sequence compared, because the same packet
        // also adds its live-log steps to `calls`.
        const bool noticed = std::count(alerts.calls.begin(), alerts.calls.end(), "mail notice") == 1;
        EXPECT_EQ(noticed, c.notice);
        // The packet itself still goes the whole way: no application alert for kind 12, shown and logged.
        EXPECT_TRUE(alerts.networkAlerts.empty());
        EXPECT_EQ(alerts.liveTraffic.size(), 1u);
        EXPECT_EQ(rows().size(), rowsBefore + 1);
    }
}

TEST_F(NetworkEventsTest, MailHooksReachTheAlertModelTheRuleManagerAndTheLog) {
    const MailHooks hooks = makeMailHooks(services);
    alerts.mailAlertOpen = true;
    EXPECT_TRUE(hooks.alertOpen());
    hooks.showAlert("too many");
    EXPECT_EQ(alerts.mailAlerts, std::vector<std::string>{"too many"});
    hooks.blockMail();
    // Blocking has two effects that have to agree: the stored setting changes, and the driver is
    // told the same value.
    EXPECT_EQ(manager.Settings().m_blockMail, 1u);
    EXPECT_EQ(device.blockMail, std::vector<uint32_t>{1});
    hooks.logCommand("RCPT TO:<x@example.org>");
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_FALSE(hooks.beep);

    // Parts that are absent are left out.
    EventContext empty = context();
    const MailHooks bare = makeMailHooks(empty);
    EXPECT_FALSE(bare.alertOpen());
    bare.showAlert("x");
    bare.blockMail();
    bare.logCommand("x");
}

// --- Special reports --------------------------------------------------------------------------------

TEST_F(NetworkEventsTest, UnauthorisedControlIsOnlyTraced) {
    // Tracing follows the log setting: with 0 not even the reason text appears, with 1 it is the
    // single line. Alerts, rows and owner queries stay absent in both rounds.
    for (uint32_t logSetting : {0u, 1u}) {
        SCOPED_TRACE(logSetting);
        settings.m_log = logSetting;
        traced.clear();
        handle(bareRecord(kUnauthorisedControlType));
        EXPECT_EQ(traced, logSetting ? std::vector<std::string>{"LOG_REASON_UNAUTHORIZED_CONTROL"}
                                     : std::vector<std::string>{});
    }
    EXPECT_TRUE(alerts.calls.empty());
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(device.count(ioctl::QueryPortOwner), 0u);
}

TEST_F(NetworkEventsTest, ProcessOperationsAreNotNetworkEvents) {
    // The type equals kReportType, so the class alone tells this record from a packet. A handler
    // looking only at the type would query the port owner and raise an alert.
    NotificationRecord record = bareRecord(1);
    record.setClass(kProcessOperationClass);
    handle(record);
    EXPECT_TRUE(alerts.calls.empty());
    EXPECT_TRUE(device.codes.empty());
}

// --- Changed applications ----------------------------------------------------------------------------

TEST_F(NetworkEventsTest, ChangedApplicationIsAcceptedOnlyThroughTheConfirmation) {
    struct Case {
        const char* name;
        std::optional<bool> answer; // nothing: no confirmation given (headless)
        bool accepted;
    };
    const Case cases[] = {
        {"accepted", true, true},
        {"refused", false, false},
        {"no dialog", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the short original back, since the previous round left the longer body on disk. The
        // entry is then removed and added again, so that each case records a fresh identity.
        const std::string path = putFile("Apps/Changed.exe", "MZ");
        manager.Apps().RemoveApp(path);
        CHVApp* app = manager.Apps().AddNewApp(path);
        ASSERT_NE(app, nullptr);
        ASSERT_TRUE(recordFileIdentity(*reg, *app, kAppsInfoKey));
        // The file grows from 2 to 25 bytes after its identity was recorded, which is why the
        // question must report a changed size.
        putFile("Apps/Changed.exe", "MZ and a substituted body");
        std::vector<std::string> asked;
        services.confirmChange = {};
        if (c.answer)
            services.confirmChange = [&asked, answer = *c.answer](CHVApp& changed, uint32_t change) {
                asked.push_back(changed.m_path);
                EXPECT_NE(change & kChangedSize, 0u);
                return answer;
            };
        // Cleared after the preparation, so that the count of SetRuleTable below covers only what
        // handling the record sends.
        device.codes.clear();

        // The owner of this packet is Browser.exe, yet the question is expected to name
        // Changed.exe: the changed program is found among the listed applications, not taken from
        // the packet.
        handle(PacketShape{.type = kChangedApplicationType});

        EXPECT_EQ(asked, c.answer ? std::vector<std::string>{path} : std::vector<std::string>{});
        EXPECT_EQ(device.count(ioctl::SetRuleTable), c.accepted ? 1u : 0u);
        // An accepted file is the recorded one now; a refused one is reported again at the next check.
        EXPECT_EQ(checkForChange(*reg, *app, kAppsInfoKey) == 0, c.accepted);
    }
}

// --- Previously blocked applications -----------------------------------------------------------------

TEST_F(NetworkEventsTest, PreviouslyBlockedApplicationQueuesARepeatAlertAndSkipsToTheRow) {
    struct Case {
        const char* name;
        uint8_t type;
        bool quarantineOwner;
        bool quarantineParent;
        bool ownerUnknown; // the owner comes from offset 44 with no parent known: PID 0 for the parent
        std::vector<std::string> dontAskAgain;
        std::optional<std::string> title; // nothing: no item queued
    };
    // The title names the process that was refused, with its own PID: the owner (100) for an
    // ordinary report, the parent (50) for kinds 11 and 17. The fourth case refuses the owner
    // under kind 11, where the parent is the subject, so nothing is queued.
    const Case cases[] = {
        {"owner refused", kReportType, true, false, false, {}, "Browser.exe (PID 100)"},
        {"parent refused, kind 11", kUnallowedParentType, false, true, false, {}, "Launcher.exe (PID 50)"},
        {"parent refused, kind 17", kRestrictedParentType, false, true, false, {}, "Launcher.exe (PID 50)"},
        {"kind 11 asks about the parent, not the owner", kUnallowedParentType, true, false, false, {}, {}},
        {"owner in DontAskAgain, other case", kReportType, true, false, false, {"c:\\apps\\browser.exe"}, {}},
    };
    settings.m_log = 1;
    manager.Settings().m_showBaloon = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quarantine.Apps().ClearApps();
        quarantine.Parents().clear();
        if (c.quarantineOwner)
            quarantine.Apps().AddNewApp(kAppPath);
        if (c.quarantineParent)
            quarantine.Parents()[parentKey(kParentPath)] = kParentQuarantined;
        settings.m_dontAskAgain = c.dontAskAgain;
        alerts = RecordingAlerts{};
        // Mirrors the handler's choice of subject. `subjectRefused` can be true without a title,
        // as in the don't-ask-again case, where the packet is still treated as refused but nobody
        // is asked.
        const bool parentKind = c.type == kUnallowedParentType || c.type == kRestrictedParentType;
        const bool subjectRefused = parentKind ? c.quarantineParent : c.quarantineOwner;

        handle(PacketShape{.type = c.type});

        if (c.title) {
            ASSERT_EQ(alerts.queued.size(), 1u);
            const QueueItem& item = alerts.queued[0].item;
            EXPECT_EQ(alerts.queued[0].queue, AlertQueue::Application);
            EXPECT_EQ(item.displayName, *c.title);
            EXPECT_EQ(item.templateId, kLayoutApplicationRepeat);
            EXPECT_EQ(item.network, 1u);
            EXPECT_EQ(item.repeat, 1u);
            // The queued packet keeps the owner's path even when the title names the parent.
            EXPECT_EQ(item.packet.m_appPath, kAppPath);
            EXPECT_EQ(item.publisherText, " (no signature)");
            EXPECT_EQ(traced.back(), "item.m_strTitle " + *c.title);
        } else {
            EXPECT_TRUE(alerts.queued.empty());
        }
        if (subjectRefused) {
            // A refused subject raises no application alert and no notice; its row is still shown and
            // logged.
            EXPECT_EQ(alerts.calls, (c.title ? std::vector<std::string>{"enqueue", "live", "flash"}
                                             : std::vector<std::string>{"live", "flash"}));
        }
    }
}

TEST_F(NetworkEventsTest, RepeatAlertTitleLeavesOutAnUnknownPid) {
    device.owners.clear();
    quarantine.Apps().AddNewApp(kAppPath);
    // No owner from the driver, no attributed PID: the subject has an empty path and nothing qualifies.
    handle(PacketShape{});
    EXPECT_TRUE(alerts.queued.empty());

    // The owner's path is known but its PID is zero, so the title is the bare file name and not
    // "Browser.exe (PID 0)".
    device.owners[kLocalPort] = {0, 0, kAppPath, ""};
    handle(PacketShape{});
    ASSERT_EQ(alerts.queued.size(), 1u);
    EXPECT_EQ(alerts.queued[0].item.displayName, "Browser.exe");
    EXPECT_EQ(repeatSubjectPid(alerts.queued[0].item.packet), 0u);
}

// --- Application alert, notices and the order of the steps ---------------------------------------------

TEST_F(NetworkEventsTest, StepsRunInOrderAndTheApplicationAlertReplacesTheNotice) {
    struct Case {
        const char* name;
        PacketShape packet;
        uint32_t autoDetect;
        uint32_t showBaloon;
        bool noticeShown;
        std::vector<std::string> calls;
    };
    // The first case allows the notice as well (Show Baloon on, no notice open), and "raise"
    // without "traffic notice" shows that the alert takes its place. The cases after the second
    // each remove one condition: first those of the alert, then those of the notice.
    const Case cases[] = {
        {"unknown application, filter mode", {}, 1, 1, false, {"raise", "live", "flash"}},
        {"unknown inbound UDP", {.inbound = true, .protocol = kUdp}, 1, 0, false, {"raise", "live", "flash"}},
        {"not the start of a connection", {.syn = false}, 1, 1, false, {"traffic notice", "live", "flash"}},
        {"blocked by a rule (kind 3)",
         {.type = kBlockedType},
         1,
         1,
         false,
         {"traffic notice", "live", "flash"}},
        {"AutoDetect off", {}, 0, 1, false, {"traffic notice", "live", "flash"}},
        {"Show Baloon off", {.syn = false}, 1, 0, false, {"live", "flash"}},
        {"general alert already shown", {.syn = false}, 1, 1, true, {"live", "flash"}},
    };
    settings.m_log = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.Settings().m_autoDetect = c.autoDetect;
        manager.Settings().m_showBaloon = c.showBaloon;
        alerts = RecordingAlerts{};
        alerts.noticeOpen = c.noticeShown;
        traced.clear();
        const size_t rowsBefore = rows().size();

        handle(c.packet);

        EXPECT_EQ(alerts.calls, c.calls);
        ASSERT_EQ(traced.size(), 1u);
        // rfind() with start position 0 can match only at the beginning, so this tests for a
        // prefix.
        EXPECT_EQ(traced[0].rfind("Firewall 0x", 0), 0u) << traced[0];
        EXPECT_EQ(rows().size(), rowsBefore + 1);
        if (!alerts.networkAlerts.empty()) {
            EXPECT_EQ(alerts.networkAlerts[0].m_appPath, kAppPath);
            EXPECT_EQ(alerts.networkAlerts[0].m_pid, kAppPid);
        }
    }
}

TEST_F(NetworkEventsTest, PacketWithoutAnApplicationRaisesNoApplicationAlert) {
    // The port query now fails and the packet carries PID 0, so no path can be found. The traffic
    // notice then takes the place of the alert, and the row is stored without an application.
    device.owners.clear();
    manager.Settings().m_showBaloon = 1;
    handle(PacketShape{});
    EXPECT_EQ(alerts.calls, (std::vector<std::string>{"traffic notice", "live", "flash"}));
    const auto logged = rows();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_FALSE(logged[0].application.has_value());
}

TEST_F(NetworkEventsTest, ListedRemoteIsShownLiveButNeitherAnnouncedNorLogged) {
    ZoneSettings& zones = manager.Zones();
    zones.Sites(zones.CurrentProfile(), kZoneInternet).AddAddress({kRemote & 0xFFFFFF00u, 0xFFFFFF00u});
    manager.Settings().m_showBaloon = 1;
    // Both directions are tried because the remote end is the destination of an outbound packet
    // and the source of an inbound one.
    for (bool inbound : {false, true}) {
        SCOPED_TRACE(inbound);
        alerts = RecordingAlerts{};
        handle(PacketShape{.type = kBlockedType, .inbound = inbound});
        // "live" without "flash" means the line was shown but passed to the live log as not
        // logged, which agrees with the empty table checked below.
        EXPECT_EQ(alerts.calls, std::vector<std::string>{"live"});
    }
    EXPECT_TRUE(rows().empty());

    // Only the remote end counts: a listed local address is logged as usual.
    alerts = RecordingAlerts{};
    handle(PacketShape{.type = kBlockedType, .remote = 0x08080808});
    EXPECT_EQ(alerts.calls, (std::vector<std::string>{"traffic notice", "live", "flash"}));
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(NetworkEventsTest, NetworkChangeCheckRunsForPacketsButNotForRepeatAlerts) {
    RecordingPrompts prompts;
    ManagerProfileControl profiles(manager);
    CNetworkChange change(profiles, host, prompts);
    // The context now points at a local of this test, so no record may be handled through
    // `services` once the test body has ended.
    services.networkChange = &change;
    host.routeList = {{0xC0A80100, 0xFFFFFF00}}; // 192.168.1.0/24, unknown to every profile

    // A quarantined owner makes the packet a repeat alert, whose handling ends before the network
    // check. Once the quarantine is cleared, the same packet reaches the check and the unknown
    // network is asked about.
    quarantine.Apps().AddNewApp(kAppPath);
    handle(PacketShape{});
    EXPECT_EQ(prompts.newNetworks, 0);

    quarantine.Apps().ClearApps();
    handle(PacketShape{});
    EXPECT_EQ(prompts.newNetworks, 1);
    EXPECT_TRUE(change.NewNetworksOpen());
}

// --- Rows ------------------------------------------------------------------------------------------------

TEST_F(NetworkEventsTest, RowApplicationTextNamesRestrictedAddressesAndParents) {
    struct Case {
        uint8_t type;
        std::string text;
    };
    // The parent is shown as the driver names it, though the decisions are kept in lower case.
    const std::string parent = kParentPath;
    const Case cases[] = {
        {kReportType, kAppPath},
        {kBlockedType, kAppPath},
        {kRestrictedAddressType, std::string(kAppPath) + " (Restricted IP)"},
        {kUnallowedParentType, std::string(kAppPath) + " (restricted parent process " + parent + ")"},
        {kRestrictedParentType, std::string(kAppPath) + " (restricted parent process " + parent + ")"},
    };
    // Keep kinds 11 and 17 from asking: the parent is denied.
    manager.Parents()[parentKey(parent)] = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        alerts = RecordingAlerts{};
        const size_t before = rows().size();
        handle(PacketShape{.type = c.type});
        const auto logged = rows();
        ASSERT_EQ(logged.size(), before + 1);
        EXPECT_EQ(logged.back().application, c.text);
        ASSERT_EQ(alerts.liveTraffic.size(), 1u);
        // The live line and the stored row must carry the same text, suffix included.
        EXPECT_EQ(alerts.liveTraffic[0], c.text);
        EXPECT_EQ(logged.back().remoteIp, signedAddress(kRemote));
        EXPECT_EQ(logged.back().localPort, kLocalPort);
    }
}

// The alert about a parent the user has not decided on names it as the driver does, whatever case the
// decisions are kept in.
TEST_F(NetworkEventsTest, ParentAlertsNameTheParentAsTheDriverGaveIt) {
    for (uint8_t type : {kUnallowedParentType, kRestrictedParentType}) {
        SCOPED_TRACE(int(type));
        alerts = RecordingAlerts{};
        // Both kinds ask about the same parent, so the pending list is emptied to let the second
        // round start as the first did.
        manager.PendingAlerts().clear();
        handle(PacketShape{.type = type});
        ASSERT_EQ(alerts.networkAlerts.size(), 1u);
        EXPECT_EQ(alerts.networkAlerts[0].m_parentPath, kParentPath);
        // For these kinds the alert's key is the parent's path, not that of the application which
        // owns the connection.
        EXPECT_EQ(networkKey(alerts.networkAlerts[0]), kParentPath);
    }
}

// --- Owner fallback ----------------------------------------------------------------------------------------

TEST_F(NetworkEventsTest, OwnerlessPacketTakesTheAttributedProcessAndItsParent) {
    struct Case {
        const char* name;
        uint8_t type;
        uint32_t packetPid;
        bool parentKnown;
        std::string app;
        uint32_t parentPid;
        std::string parentPath;
    };
    const Case cases[] = {
        {"process and parent known", kBlockedType, 300, true, "C:\\Apps\\Worker.exe", 30,
         "C:\\Apps\\Host.exe"},
        {"parent query fails", kBlockedType, 300, false, "C:\\Apps\\Worker.exe", 0, ""},
        {"no attributed PID", kBlockedType, 0, true, "", 0, ""},
        {"a scan keeps its text", kNullScanKind, 300, true, "NULL scan detected", 30, "C:\\Apps\\Host.exe"},
    };
    // Without port owners the handler has to fall back on the PID in the packet, resolving first
    // that process and then its parent.
    device.owners.clear();
    settings.m_log = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The processes of the previous case, and the launcher added by the fixture, are dropped
        // so that no parent survives into a case that expects none.
        device.paths.clear();
        device.parents.clear();
        device.process(30, "C:\\Apps\\Host.exe");
        device.process(300, "C:\\Apps\\Worker.exe", c.parentKnown ? 30 : 0);
        alerts = RecordingAlerts{};
        traced.clear();

        handle(PacketShape{.type = c.type, .packetPid = c.packetPid});

        ASSERT_EQ(alerts.liveTraffic.size(), 1u);
        // The trace shows the completed owner: the process and its parent, each with its PID.
        ASSERT_FALSE(traced.empty());
        // The first case gives "C:\Apps\Worker.exe(300),C:\Apps\Host.exe(30)". With the parent
        // unknown the second half shrinks to "(0)", and with no attributed PID the whole text is
        // "(0),(0)".
        const std::string owner = c.app + "(" + std::to_string(c.packetPid) + ")," + c.parentPath + "(" +
                                  std::to_string(c.parentPid) + ")";
        EXPECT_NE(traced[0].find(owner), std::string::npos) << traced[0];
    }
}

// A context without windows, log database, trace hook or changed-application question: every kind of
// record is still handled by the parts that are there, and nothing reaches the parts left out.
TEST_F(NetworkEventsTest, MissingServicesAreLeftOut) {
    const std::string changed = putFile("Apps/Changed.exe", "MZ");
    CHVApp* app = manager.Apps().AddNewApp(changed);
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(recordFileIdentity(*reg, *app, kAppsInfoKey));
    putFile("Apps/Changed.exe", "MZ and a substituted body");
    // Detection 1 records commands without logging them. That matters because the monitor's hooks
    // were made from the fixture's full context, whose log has to stay untouched here.
    manager.Settings().m_emailDetection = 1;
    settings.m_log = 1;
    const size_t rowsBefore = rows().size();
    device.codes.clear();

    EventContext bare = context();
    // A second handler over the reduced context. It shares rules, settings and mail monitor with
    // the fixture's handler, so their state can still be checked through the fixture.
    CNetworkEventHandler lone(bare);
    // Together these records call on the parts left out: alert windows and logs for the packet,
    // the question for the changed program, the notice for blocked mail, and the trace hook for
    // the unauthorised control.
    lone.Handle(packetRecord({}));
    lone.Handle(smtpRecord("MAIL FROM:<me@example.org>", kSunday10));
    lone.Handle(bareRecord(kSmtpAttachmentType));
    lone.Handle(bareRecord(kChangedApplicationType));
    lone.Handle(bareRecord(kMailBlockedType));
    lone.Handle(bareRecord(kUnauthorisedControlType));

    // The windows, the log database and the trace hook of the fixture's own context were not reached.
    EXPECT_TRUE(alerts.calls.empty());
    EXPECT_TRUE(alerts.liveTraffic.empty());
    EXPECT_EQ(rows().size(), rowsBefore);
    EXPECT_TRUE(traced.empty());
    // The e-mail monitor, which every context has, took the command and its attachment.
    const auto& mails = mail.Base().records();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].m_attachment, 1u);
    // Without the question no change is accepted: the recorded identity stays, and nothing is pushed.
    EXPECT_NE(checkForChange(*reg, *app, kAppsInfoKey), 0u);
    EXPECT_EQ(device.count(ioctl::SetRuleTable), 0u);
}

} // namespace
} // namespace hv
