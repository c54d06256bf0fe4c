#include "host/HostCommandLine.h"

#include <gtest/gtest.h>

namespace hv::host {
namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    const char* errorPart; // for a refused line
};

TEST(HostCommandLine, AcceptsItsOptionsAndRefusesBadLines) {
    const Case cases[] = {
        {"user by number", {"--user", "0"}, true, ""},
        {"user by name", {"--user", "root"}, true, ""},
        {"every option",
         {"--user", "0", "--queue-num", "7", "--loopback", "--runtime-dir", "/tmp/x", "--cgroup",
          "/sys/fs/cgroup/a", "--answer-wait", "5"},
         true,
         ""},
        {"no user", {"--loopback"}, false, "--user"},
        {"unknown user", {"--user", "no-such-user-here"}, false, "no such user"},
        {"user without value", {"--user"}, false, "needs a value"},
        {"queue out of range", {"--user", "0", "--queue-num", "65536"}, false, "--queue-num"},
        {"queue not a number", {"--user", "0", "--queue-num", "7x"}, false, "--queue-num"},
        {"relative runtime folder", {"--user", "0", "--runtime-dir", "run"}, false, "absolute"},
        {"no cgroup recording", {"--user", "0", "--cgroup", "none"}, true, ""},
        {"relative cgroup", {"--user", "0", "--cgroup", "a/b"}, false, "--cgroup"},
        {"no waiting for answers", {"--user", "0", "--answer-wait", "0"}, true, ""},
        {"answer wait too long", {"--user", "0", "--answer-wait", "3601"}, false, "--answer-wait"},
        {"answer wait not whole", {"--user", "0", "--answer-wait", "1.5"}, false, "--answer-wait"},
        {"unknown option", {"--user", "0", "--open-all"}, false, "unknown argument"},
        {"command not first", {"--user", "0", "dump"}, false, "comes first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostCommandLineResult r = parseHostCommandLine(c.args);
        EXPECT_EQ(r.command.has_value(), c.ok) << r.error;
        if (!c.ok) {
            EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
        }
    }
}

TEST(HostCommandLine, ServesTheUsersRuntimeFolderOnTheDefaultQueueWithoutLoopback) {
    const HostCommandLineResult r = parseHostCommandLine({"--user", "root"});
    ASSERT_TRUE(r.command);
    EXPECT_EQ(r.command->action, HostCommandLine::Action::Serve);
    EXPECT_EQ(r.command->user, 0u);
    EXPECT_EQ(r.command->userName, "root");
    EXPECT_EQ(r.command->queueNum, kDefaultQueueNum);
    EXPECT_FALSE(r.command->loopback);
    EXPECT_FALSE(r.command->runtimeDir);
    EXPECT_FALSE(r.command->answerWait);
    EXPECT_EQ(defaultRuntimeDirectory(1000), "/run/user/1000/halvane");
}

TEST(HostCommandLine, HelpNeedsNoUser) {
    const HostCommandLineResult r = parseHostCommandLine({"--help"});
    ASSERT_TRUE(r.command);
    EXPECT_EQ(r.command->action, HostCommandLine::Action::Help);
    EXPECT_NE(hostUsageText().find("--runtime-dir"), std::string::npos);
}

} // namespace
} // namespace hv::host
