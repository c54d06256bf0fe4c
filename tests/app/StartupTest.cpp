#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/StartupChecks.h"
#include "platform/RegistryValues.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

struct CommandLineCase {
    std::vector<std::string> args;
    bool ok;
    bool headless;
    HeadlessAnswer answer;
    std::string reportDir;
};

TEST(CommandLine, ParsesSwitchesAndRefusesWhatItDoesNotKnow) {
    const CommandLineCase cases[] = {
        {{}, true, false, HeadlessAnswer::Default, ""},
        {{"--headless"}, true, true, HeadlessAnswer::Default, ""},
        {{"--headless", "--answer", "allow"}, true, true, HeadlessAnswer::Allow, ""},
        {{"--answer=block", "--headless"}, true, true, HeadlessAnswer::Block, ""},
        {{"--report-dir", "/tmp/r"}, true, false, HeadlessAnswer::Default, "/tmp/r"},
        {{"--report-dir=out"}, true, false, HeadlessAnswer::Default, "out"},
        {{"--answer"}, false, false, HeadlessAnswer::Default, ""},
        {{"--answer", "maybe"}, false, false, HeadlessAnswer::Default, ""},
        {{"--report-dir="}, false, false, HeadlessAnswer::Default, ""},
        {{"--frobnicate"}, false, false, HeadlessAnswer::Default, ""},
        {{"stray"}, false, false, HeadlessAnswer::Default, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CommandLineError error;
        auto cl = parseCommandLine(c.args, error);
        ASSERT_EQ(cl.has_value(), c.ok) << error.message;
        if (!c.ok) {
            EXPECT_FALSE(error.message.empty());
            EXPECT_EQ(error.message.find('\n'), std::string::npos);
            continue;
        }
        EXPECT_EQ(cl->headless, c.headless);
        EXPECT_EQ(cl->answer, c.answer);
        EXPECT_EQ(cl->reportDir, c.reportDir);
    }
}

constexpr char kMachineSettings[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\General Settings";
constexpr char kDriverService[] = "System\\CurrentControlSet\\Services\\nvlhv6";
constexpr char kCurrentVersion[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

struct DiagnosisCase {
    const char* name;
    bool machineKey;
    std::optional<uint32_t> driverBuild;
    const char* runningBuild; // null: not set
    bool driverFile;
    uint32_t expected;
};

TEST(StartupChecks, DiagnosesWhyTheDriverCannotBeOpened) {
    const DiagnosisCase cases[] = {
        {"no machine settings key", false, std::nullopt, nullptr, true, kMsgRestartFirst},
        {"driver file present", true, std::nullopt, nullptr, true, kMsgDriverNotCommunicating},
        {"driver file missing", true, std::nullopt, nullptr, false, kMsgDriverNotFound},
        {"old driver on build 6000", true, 2600u, "6000", true, kMsgVistaDriverUpdate},
        {"driver built for 6000 on 6000", true, 6000u, "6000", false, kMsgDriverNotFound},
        {"old driver on another build", true, 2600u, "3790", true, kMsgDriverNotCommunicating},
        {"no build recorded on 6000", true, 0u, "6000", false, kMsgDriverNotFound},
        {"unreadable running build", true, 2600u, "60x0", true, kMsgDriverNotCommunicating},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reg = makeMemoryRegistry();
        if (c.machineKey)
            reg->createKey(RegRoot::LocalMachine, kMachineSettings);
        if (c.driverBuild) {
            reg->createKey(RegRoot::LocalMachine, kDriverService);
            writeDword(*reg, RegRoot::LocalMachine, kDriverService, "Build", *c.driverBuild);
        }
        if (c.runningBuild) {
            reg->createKey(RegRoot::LocalMachine, kCurrentVersion);
            writeString(*reg, RegRoot::LocalMachine, kCurrentVersion, "CurrentBuildNumber", c.runningBuild);
        }
        std::string asked;
        const uint32_t message = diagnoseMissingDevice(*reg, [&](const std::string& path) {
            asked = path;
            return c.driverFile;
        });
        EXPECT_EQ(message, c.expected);
        if (message == kMsgDriverNotFound || message == kMsgDriverNotCommunicating) {
            EXPECT_EQ(asked, "C:\\Windows\\system32\\drivers\\nvlhv6.sys");
        }
    }
}

TEST(StartupChecks, PendingRestartIsTheRunOnceValue) {
    auto reg = makeMemoryRegistry();
    const char* runOnce = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    EXPECT_FALSE(installationPendingRestart(*reg));
    reg->createKey(RegRoot::LocalMachine, runOnce);
    writeString(*reg, RegRoot::LocalMachine, runOnce, "Other", "x");
    EXPECT_FALSE(installationPendingRestart(*reg));
    writeString(*reg, RegRoot::LocalMachine, runOnce, "halvane 6.0", "C:\\setup.exe");
    EXPECT_TRUE(installationPendingRestart(*reg));
}

TEST(OwnComponentPaths, EightSlotsWithTheProgramFirst) {
    auto slots = ownComponentPaths("");
    ASSERT_EQ(slots.size(), 8u);
    for (const auto& s : slots)
        EXPECT_TRUE(s.empty());
    // A path that does not exist keeps its own spelling in both forms.
    slots = ownComponentPaths("C:\\Missing Folder\\halvane.exe");
    ASSERT_EQ(slots.size(), 8u);
    EXPECT_EQ(slots[0], "C:\\Missing Folder\\halvane.exe");
    EXPECT_FALSE(slots[1].empty());
}

} // namespace
} // namespace hv
