// The rule manager against the simulated host: the tables the host holds after a first start, the
// mode it is left in after pushes, and a remembered answer that outlives a controller killed right
// after it was given.

#include "driver/DriverDevice.h"
#include "driver/SimHostServices.h"
#include "platform/DriveMap.h"
#include "platform/Registry.h"
#include "rules/DriverTables.h"
#include "rules/Manager.h"
#include "rules/RuleBaseStore.h"
#include "settings/GeneralSettings.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv {
namespace {

using test::ChildProcess;
using test::runProgram;

const std::string kSim = std::string(HV_BIN_DIR) + "/halvane-sim";
constexpr char kAppsInfo[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\AppsInfo";

// Writes two lower-case digits per byte, high half first, so 53 (0x35) becomes "35". Tables are
// compared as text, so the case of the letters matters.
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// Reverses hex(): each pair of digits gives one byte. Empty text gives no bytes, and an odd digit
// at the end is dropped.
std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// A UDP or TCP rule entry as the driver reads it.
std::vector<uint8_t> ruleEntry(uint8_t group, uint8_t directions, uint16_t ll, uint16_t lh, uint16_t rl,
                               uint16_t rh) {
    // Ten bytes, each port with its low byte first: local ports 1024-65535 become 00 04 ff ff, and
    // remote port 53 twice becomes 35 00 35 00.
    return {group,       directions,       uint8_t(ll), uint8_t(ll >> 8), uint8_t(lh), uint8_t(lh >> 8),
            uint8_t(rl), uint8_t(rl >> 8), uint8_t(rh), uint8_t(rh >> 8)};
}

// Gives each test its own folders, a running simulated host and an open connection to it. The
// tests build their own manager over these and judge it by what the host dumps or the registry
// holds.
class ManagerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        resetDriveMap();
        std::filesystem::create_directories(m_xdg.driveC() + "/Tools");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the host starts. Its seven bytes are the file size the application table must show.
        std::ofstream(m_xdg.driveC() + "/Tools/Fetcher.exe") << "fetcher";
        m_ini = m_xdg.root().file("dhv.ini");
        // One rule for the system section and one for Fetcher: these are the two rules the
        // first-start test looks for in the host's tables.
        std::ofstream(m_ini) << "[SYSTEM]\nDNS=17 A O 1024-65535 53-53 LMH\n"
                                "[C:\\Tools\\Fetcher.exe]\nWeb=6 A O 1024-65535 80-80 LMH\nParent Allowed\n";
        const std::string scenario = m_xdg.root().file("test.scn");
        std::ofstream(scenario) << "route 192.168.1.0 255.255.255.0\nroute 0.0.0.0 0.0.0.0\n"
                                   "process 1300 600 \"C:\\Tools\\Fetcher.exe\"\n";
        m_sim = std::make_unique<ChildProcess>(kSim, std::vector<std::string>{"--scenario", scenario});
        ASSERT_TRUE(m_sim->started());
        // The device can be opened only once the host is serving, so the order of these steps
        // matters.
        ASSERT_TRUE(m_sim->waitForOutput("halvane-sim: serving in")) << m_sim->output();
        ASSERT_TRUE(m_device.open());
    }

    // Runs even when an assertion in SetUp failed, so m_sim may still be null. The connection is
    // closed before the host is told to stop.
    void TearDown() override {
        m_device.close();
        if (m_sim) {
            runProgram(kSim, {"stop"});
            m_sim->waitExit();
        }
        resetDriveMap();
    }

    nlohmann::json dump() {
        auto r = runProgram(kSim, {"dump"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // Output that is not JSON gives a discarded value here instead of an exception.
        return nlohmann::json::parse(r.output, nullptr, false);
    }

    ManagerOptions options() const {
        ManagerOptions o;
        o.defaultRulesPath = m_ini;
        return o;
    }

    // Declared first, so it is built before the other members and destroyed after them.
    test::ScopedXdg m_xdg;
    std::string m_ini;
    std::unique_ptr<ChildProcess> m_sim;
    DriverDevice m_device;
    SimHostServices m_host;
};

TEST_F(ManagerEndToEnd, FirstStartLeavesTheHostWithTheTablesOfTheRuleBase) {
    auto reg = openSqliteRegistry(defaultRegistryDirectory());
    ASSERT_TRUE(reg);
    CHVManager manager(*reg, m_device, m_host, options());
    manager.LoadAll();
    ASSERT_TRUE(manager.IsFirstStart());
    const nlohmann::json state = dump();

    // System services first (groups 0-23), then Fetcher (groups 24-47); every rule is active at all
    // levels, so each lands once per zone, in the zones' order.
    std::vector<uint8_t> rules;
    for (int zone = 0; zone < 4; ++zone) {
        // A group is 24 per application plus 6 per zone plus a slot. The DNS rule has slot 2,
        // giving groups 2, 8, 14 and 20; the Web rule below has slot 0, giving 24, 30, 36 and 42.
        const auto e = ruleEntry(uint8_t(zone * 6 + 2), 0x2, 1024, 65535, 53, 53);
        rules.insert(rules.end(), e.begin(), e.end());
    }
    for (int zone = 0; zone < 4; ++zone) {
        const auto e = ruleEntry(uint8_t(24 + zone * 6), 0x2, 1024, 65535, 80, 80);
        rules.insert(rules.end(), e.begin(), e.end());
    }
    EXPECT_EQ(state["rule_table"], hex(rules));

    const auto apps = DecodeAppTable(unhex(state["app_table"]));
    // Two applications make three entries, because Fetcher is listed a second time with its path
    // in capitals.
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].path, " System services");
    EXPECT_EQ(apps[1].path, "C:\\Tools\\Fetcher.exe");
    EXPECT_EQ(apps[2].path, "C:\\TOOLS\\FETCHER.EXE");
    for (int zone = 0; zone < 4; ++zone) {
        // A slot holds the rule's position in the rule table: DNS fills positions 0-3 and Web 4-7,
        // one per zone. A slot without a rule holds -2.
        EXPECT_EQ(apps[0].Slot(zone, 2), zone);
        EXPECT_EQ(apps[1].Slot(zone, 0), 4 + zone);
        EXPECT_EQ(apps[0].Slot(zone, 0), -2);
    }
    for (int zone = 4; zone < 7; ++zone)
        EXPECT_EQ(apps[1].Slot(zone, 0), -2);
    EXPECT_EQ(apps[2].slots, apps[1].slots);
    EXPECT_EQ(apps[1].fileSize, 7u);
    EXPECT_NE(apps[1].lastWriteTime, 0u);
    EXPECT_EQ(apps[2].lastWriteTime, apps[1].lastWriteTime);
    EXPECT_EQ(unhex(state["app_table"]).size(), 3 * kDriverAppEntrySize);

    // Restricted, Trusted and Internet are empty; the Local intranet list came from the routes.
    EXPECT_EQ(state["site_table"], "c0a80100ffffff0001"
                                   "00000000ffffffff01");
    EXPECT_EQ(state["parents"],
              nlohmann::json({"c:\\tools\\fetcher.exe", "\\systemroot\\system32\\smss.exe"}));
    EXPECT_EQ(state["mode"], 3);
    EXPECT_EQ(state["block_mail"], false);
    EXPECT_EQ(state["block_all_except"], false);
}

TEST_F(ManagerEndToEnd, TheHostIsLeftInItsModeAfterEveryPush) {
    auto reg = openSqliteRegistry(defaultRegistryDirectory());
    CHVManager manager(*reg, m_device, m_host, options());
    manager.LoadAll();
    // The first start leaves mode 3, so each step is a real change, and ending on 3 makes the 0
    // after Shutdown one too.
    for (uint32_t mode : {1u, 2u, 0u, 3u}) {
        ASSERT_TRUE(manager.SetFilterMode(mode, false));
        manager.PushAll();
        EXPECT_EQ(dump()["mode"], mode);
        // Two different profiles in a row: whichever was active, at least one call switches.
        manager.SetProfile(kProfileOffice);
        manager.SetProfile(kProfileHome);
        EXPECT_EQ(dump()["mode"], mode);
    }
    manager.Shutdown();
    EXPECT_EQ(dump()["mode"], 0);
}

// Waits until the descriptor has a byte to read, at most `bound` milliseconds.
bool readable(int fd, int bound) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or an error gives false. A closed writing end also ends the wait with true, so the
    // caller must still check how the child ended.
    return ::poll(&p, 1, bound) == 1;
}

TEST_F(ManagerEndToEnd, RememberedAnswerSurvivesAKillRightAfterIt) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    m_device.close(); // the controller below has its own connection
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit or the kill, so it never returns into the test framework
    // or runs the fixture's clean-up on the host it shares with the parent.
    if (child == 0) {
        // The controller: it starts, takes one remembered answer and says so, then waits to be killed.
        ::close(pipeFds[0]);
        DriverDevice device;
        SimHostServices host;
        auto reg = openSqliteRegistry(defaultRegistryDirectory());
        if (!reg || !device.open())
            ::_exit(1);
        CHVManager manager(*reg, device, host, options());
        manager.LoadAll();
        CHVPacket packet;
        packet.m_kind = 1;
        packet.m_initiating = 1;
        packet.m_appPath = "C:\\Tools\\Fetcher.exe";
        packet.m_protocol = 17;
        packet.m_srcPort = 1500;
        packet.m_dstPort = 53;
        packet.m_knownPorts = 0x2;
        packet.m_protocolText = "UDP (17)";
        manager.AddLearnedRule(packet, false, true, kAppsInfo, true);
        manager.PushAll();
        const char done = 'x';
        if (::write(pipeFds[1], &done, 1) != 1)
            ::_exit(1);
        // No Shutdown and no destructor runs in the child, so whatever the parent finds was saved
        // before the byte was sent. The loop is there because pause returns after a handled
        // signal.
        for (;;)
            ::pause();
    }
    ::close(pipeFds[1]);
    const bool answered = readable(pipeFds[0], 60000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    // Checked only after the child is killed and reaped, since a failed assertion returns at once
    // and would leave it running.
    ASSERT_TRUE(answered);
    // A child that failed early left through _exit(1) and was not ended by a signal, so it is
    // caught here even if the wait returned true.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto reg = openSqliteRegistry(defaultRegistryDirectory());
    ASSERT_TRUE(reg);
    CHVApps apps;
    ASSERT_TRUE(LoadRuleBase(*reg, apps));
    const CHVApp* app = apps.FindApp("C:\\Tools\\Fetcher.exe");
    ASSERT_TRUE(app);
    // The Web rule from the defaults and the learned one, which comes second.
    ASSERT_EQ(app->RuleCount(), 2);
    // The packet's local port 1500 has been widened to 1024-65535, while the remote port 53 is
    // kept exactly.
    EXPECT_EQ(app->m_rules[1]->m_name, "Deny UDP (17) from local (1024-65535) to remote (53)");
    EXPECT_FALSE(app->m_rules[1]->IsAllow());
}

} // namespace
} // namespace hv
