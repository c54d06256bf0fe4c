#include "host/FirewallChain.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace hv::host {
namespace {

std::string joined(const Argv& argv) {
    std::string text;
    for (const std::string& a : argv)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

// Records every command and answers from a script: the status of commands holding a word.
struct Recorder {
    std::vector<std::string> ran;
    std::vector<std::pair<std::string, int>> statuses; // first command containing the text
    int status(const Argv& argv) {
        const std::string text = joined(argv);
        ran.push_back(text);
        for (const auto& [part, code] : statuses)
            if (text.find(part) != std::string::npos)
                return code;
        return 0;
    }
    CommandRunner runner() {
        return [this](const Argv& argv) { return status(argv); };
    }
    bool ranLine(const std::string& text) const { return std::count(ran.begin(), ran.end(), text) > 0; }
};

TEST(FirewallChain, QueuesNewConnectionsOfBothFamiliesWithBypassAndLeavesLoopbackAlone) {
    Recorder r;
    // No chain from an earlier run: the clean-up's deletions fail.
    r.statuses = {{" -D ", 1}, {" -F ", 1}, {" -X ", 1}};
    FirewallChain chain(42, r.runner());
    EXPECT_EQ(chain.install(false), "");
    for (const std::string program : {"iptables", "ip6tables"}) {
        SCOPED_TRACE(program);
        EXPECT_TRUE(r.ranLine(program + " -w -N HALVANE-42"));
        EXPECT_TRUE(r.ranLine(program + " -w -A HALVANE-42 -i lo -j RETURN"));
        EXPECT_TRUE(r.ranLine(program + " -w -A HALVANE-42 -o lo -j RETURN"));
        EXPECT_TRUE(r.ranLine(program +
                              " -w -A HALVANE-42 -m conntrack --ctstate NEW -j NFQUEUE --queue-num 42 "
                              "--queue-bypass"));
        EXPECT_TRUE(r.ranLine(program + " -w -I INPUT 1 -j HALVANE-42"));
        EXPECT_TRUE(r.ranLine(program + " -w -I OUTPUT 1 -j HALVANE-42"));
    }
    // The chain's rules come before the jumps to it, so no packet meets an empty chain's jump.
    const auto at = [&](const std::string& text) { return std::find(r.ran.begin(), r.ran.end(), text); };
    EXPECT_LT(
        at("iptables -w -A HALVANE-42 -m conntrack --ctstate NEW -j NFQUEUE --queue-num 42 --queue-bypass"),
        at("iptables -w -I INPUT 1 -j HALVANE-42"));
}

TEST(FirewallChain, LoopbackIsQueuedWhenAskedFor) {
    Recorder r;
    FirewallChain chain(1, r.runner());
    EXPECT_EQ(chain.install(true), "");
    EXPECT_FALSE(r.ranLine("iptables -w -A HALVANE-1 -i lo -j RETURN"));
    EXPECT_FALSE(r.ranLine("ip6tables -w -A HALVANE-1 -o lo -j RETURN"));
}

TEST(FirewallChain, AStaleChainIsRemovedBeforeTheNewOneWithEveryJumpToIt) {
    Recorder r;
    int deletions = 0;
    // Two jumps from INPUT left by crashed runs: removed until the deletion fails.
    FirewallChain chain(1, [&](const Argv& argv) {
        const std::string text = joined(argv);
        r.ran.push_back(text);
        if (text == "iptables -w -D INPUT -j HALVANE-1")
            return ++deletions <= 2 ? 0 : 1;
        return text.find(" -D ") != std::string::npos ? 1 : 0;
    });
    EXPECT_EQ(chain.install(false), "");
    EXPECT_EQ(deletions, 3);
    const auto at = [&](const std::string& text) { return std::find(r.ran.begin(), r.ran.end(), text); };
    EXPECT_LT(at("iptables -w -X HALVANE-1"), at("iptables -w -N HALVANE-1"));
}

TEST(FirewallChain, AMissingProgramOrAFailingRuleIsSaidAndLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::string failing;
        int status;
        const char* errorPart;
    };
    const Case cases[] = {
        {"no iptables", "iptables -w -N", 127, "iptables is missing"},
        {"no ip6tables", "ip6tables -w -N", 127, "ip6tables is missing"},
        {"no NFQUEUE", "iptables -w -A HALVANE-1 -m conntrack", 2, "failed with status 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.statuses = {{c.failing, c.status}, {" -D ", 1}};
        FirewallChain chain(1, r.runner());
        const std::string error = chain.install(false);
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        // The clean-up after the failure removes the chain of both families.
        EXPECT_EQ(r.ran.back(), "ip6tables -w -X HALVANE-1");
    }
}

TEST(FirewallChain, RunsProgramsWithoutAShell) {
    // A word with shell syntax reaches the program as one argument, untouched.
    EXPECT_EQ(runCommand({"test", "a;b", "=", "a;b"}), 0);
    EXPECT_EQ(runCommand({"test", "$(false)", "=", "x"}), 1);
    EXPECT_EQ(runCommand({"/no/such/program"}), 127);
}

} // namespace
} // namespace hv::host
