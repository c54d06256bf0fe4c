// halvane-host end to end, as root in namespaces made for each test: its chain and queue, the owner
// of a real client's connection, the real controller's answers, its exits and a table push during
// a stream of new connections.

#include "HostFixtures.h"
#include "NamespaceFixture.h"
#include "filterdriver/Decisions.h"
#include "platform/AsciiCase.h"
#include "platform/DriveMap.h"

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace hv::host {
namespace {

using namespace test;
using hv::test::ChildProcess;

constexpr auto kBound = kScenarioBound;

class HostEndToEnd : public HostScenario {};

TEST_F(HostEndToEnd, AnUnknownClientIsBlockedAndReportedWithItsOwnPidAndPath) {
    const std::string error = inNamespaces([&]() -> std::string {
        HostProcess host(runtimeDir());
        TestController controller;
        if (std::string e = startInMode(host, controller, 2); !e.empty())
            return e;
        Listener listener;
        auto client = startClient(listener.port);
        const auto record = controller.read();
        if (!record)
            return "no notification arrived";
        std::ostringstream problems;
        if (record->type() != filterdriver::nettype::Unknown)
            problems << "type " << int(record->type()) << " instead of 1; ";
        if (record->isInbound())
            problems << "reported as inbound; ";
        if (record->packetPid() != uint32_t(client->pid()))
            problems << "PID " << record->packetPid() << " instead of the client's " << client->pid() << "; ";
        if (record->destinationPort() != listener.port)
            problems << "destination port " << record->destinationPort() << "; ";
        if (const std::string path = controller.processPath(record->packetPid()); path != bashPath())
            problems << "path \"" << path << "\" instead of \"" << bashPath() << "\"; ";
        if (client->waitForOutput("connected", std::chrono::milliseconds(0)) || listener.hasConnection())
            problems << "the blocked client connected; ";
        // Where the kernel records socket users (a build with BPF, root), the client was found by
        // that record, not among the folders of /proc.
        const nlohmann::json owners = host.dump()["owners"];
        if (owners.is_object() && owners["socket_cookies"] == true && owners["recorded_senders"] == 0)
            problems << "the kernel's record of the client's socket was not used: " << owners.dump() << "; ";
        return problems.str();
    });
    EXPECT_EQ(error, "");
}

TEST_F(HostEndToEnd, AnsweredAllowTheConnectionSucceedsAndItsRuleIsStored) {
    const auto set =
        hv::test::runProgram(kRegProgram, {"set", "HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0\\General Settings",
                                           "Firewall Status", "REG_DWORD", "2"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    const std::string error = inNamespaces([&]() -> std::string {
        HostProcess host(runtimeDir());
        if (std::string e = host.start(); !e.empty())
            return e;
        ChildProcess controller(kControllerProgram, {"--headless", "--answer", "allow"});
        if (!controller.waitForOutput("started:", kBound))
            return "the controller did not start: " + controller.output();
        if (waitForState(host, [](const nlohmann::json& s) { return s["mode"] == 2; })["mode"] != 2)
            return "the controller did not set filter mode";
        Listener listener;
        // The client's attempt waits until both ends are answered.
        auto client = startClient(listener.port);
        if (!client->waitForOutput("connected", kBound))
            return "the allowed client never connected: " + controller.output() + host.dump().dump();
        controller.signal(SIGTERM);
        if (controller.waitExit(kBound) != 0)
            return "the controller did not end cleanly: " + controller.output();
        const auto query = hv::test::runProgram(
            kRegProgram, {"query", "HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0\\Applications"});
        if (!containsIgnoreCase(query.output, bashPath()))
            return "no rule learned for " + bashPath() + ": " + query.output;
        return {};
    });
    EXPECT_EQ(error, "");
}

TEST_F(HostEndToEnd, BlockAllStopsEveryNewConnection) {
    const std::string error = inNamespaces([&]() -> std::string {
        HostProcess host(runtimeDir());
        TestController controller;
        if (std::string e = startInMode(host, controller, 1); !e.empty())
            return e;
        Listener listener;
        auto client = startClient(listener.port);
        const auto record = controller.read();
        if (!record || record->type() != filterdriver::nettype::Blocked ||
            record->packetPid() != uint32_t(client->pid()))
            return "the client's attempt was not reported as blocked by its PID";
        // A datagram is a new "connection" too.
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(listener.port);
        const bool sent = sendto(udp, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 1;
        close(udp);
        const auto udpRecord = controller.read();
        if (sent && (!udpRecord || udpRecord->type() != filterdriver::nettype::Blocked))
            return std::string("the datagram was not reported as blocked");
        if (client->waitForOutput("connected", std::chrono::milliseconds(0)) || listener.hasConnection())
            return std::string("a connection got through in block-all mode");
        return {};
    });
    EXPECT_EQ(error, "");
}

TEST_F(HostEndToEnd, AKilledHostLetsTrafficPassAndItsChainIsGoneAfterTheNextRun) {
    const std::string error = inNamespaces([&]() -> std::string {
        {
            HostProcess host(runtimeDir());
            if (std::string e = host.start(); !e.empty())
                return e;
            host.process().signal(SIGKILL);
            host.process().waitExit(kBound);
        }
        if (ruleLines("iptables", "-j HALVANE") != 2)
            return "the killed host's jumps are not where it left them";
        // Nobody reads the queue: --queue-bypass lets the connection through.
        Listener listener;
        auto client = startClient(listener.port);
        if (!client->waitForOutput("connected", kBound))
            return "traffic did not pass while the host was gone";
        HostProcess next(runtimeDir());
        if (std::string e = next.start(); !e.empty())
            return e;
        for (const char* program : {"iptables", "ip6tables"})
            if (ruleLines(program, "-j HALVANE") != 2 || ruleLines(program, "-j NFQUEUE") != 1)
                return std::string(program) + ": the stale chain was not replaced by exactly one";
        next.process().signal(SIGTERM);
        if (next.process().waitExit(kBound) != 0)
            return "the host did not end cleanly: " + next.process().output();
        for (const char* program : {"iptables", "ip6tables"})
            if (ruleLines(program, "HALVANE") != 0)
                return std::string(program) + ": the chain is left after a normal end";
        return {};
    });
    EXPECT_EQ(error, "");
}

TEST_F(HostEndToEnd, EveryExitItSeesRemovesItsChain) {
    for (int signal : {SIGTERM, SIGINT, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string error = inNamespaces([&]() -> std::string {
            HostProcess host(runtimeDir());
            if (std::string e = host.start(); !e.empty())
                return e;
            if (ruleLines("iptables", "HALVANE") == 0)
                return std::string("no chain installed");
            host.process().signal(signal);
            if (!host.process().waitExit(kBound))
                return std::string("the host did not end");
            for (const char* program : {"iptables", "ip6tables"})
                if (ruleLines(program, "HALVANE") != 0)
                    return std::string(program) + ": the chain is left behind";
            return {};
        });
        EXPECT_EQ(error, "");
    }
}

TEST_F(HostEndToEnd, ATablePushDuringAStreamOfNewConnectionsLetsNoneThroughUnfiltered) {
    const std::string error = inNamespaces([&]() -> std::string {
        HostProcess host(runtimeDir());
        TestController controller;
        if (std::string e = startInMode(host, controller, 2); !e.empty())
            return e;
        Listener listener;
        std::vector<int> attempts;
        std::vector<uint8_t> off(4, 0);
        constexpr int kPushes = 20, kPerPush = 3;
        for (int push = 0; push < kPushes; ++push) {
            // A push as the controller makes it: read the mode, set 0, the tables, set the mode back.
            ReplyFrame mode;
            if (!controller.call(ioctl::GetFilterMode, {}, 4, &mode) || !controller.setMode(0))
                return "a push was refused";
            for (int i = 0; i < kPerPush; ++i)
                attempts.push_back(startConnecting(listener.port));
            // The attempts of this push arrive while the driver is in mode 0.
            const size_t expected = size_t(kPerPush * (push + 1));
            const auto held = waitForState(host, [&](const nlohmann::json& s) {
                return s["packets"]["held"].get<size_t>() >= expected;
            });
            if (held["packets"]["held"].get<size_t>() < expected)
                return "the attempts made during a push were not held: " + held.dump();
            if (!controller.call(ioctl::SetBlockMail, off) || !controller.setMode(2))
                return "a push was refused";
        }
        const auto state =
            waitForState(host, [](const nlohmann::json& s) { return s["packets"]["holding"] == 0; });
        for (int fd : attempts)
            close(fd);
        if (state["packets"]["passed"] != 0 || listener.hasConnection())
            return "packets passed unfiltered: " + state.dump();
        if (state["packets"]["hold_timeouts"] != 0)
            return "a hold ran out although every push ended: " + state.dump();
        return {};
    });
    EXPECT_EQ(error, "");
}

constexpr uid_t kUnprivileged = 65534; // nobody

// Run in a child: drops to an unprivileged user, sets the routing header on a socket and starts
// connecting it to [::1]:port without waiting. What failed, or nothing.
std::string startRoutedConnection(uint16_t port, const std::vector<uint8_t>& route) {
    if (setgroups(0, nullptr) != 0 || setgid(kUnprivileged) != 0 || setuid(kUnprivileged) != 0)
        return "cannot drop to an unprivileged user";
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_RTHDR, route.data(), socklen_t(route.size())) != 0)
        return std::string("an unprivileged user cannot set the routing header: ") + strerror(errno);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    to.sin6_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS)
        return std::string("cannot start connecting: ") + strerror(errno);
    return {}; // the socket stays open while the child lives
}

bool writeSetting(const std::string& path, const std::string& value) {
    std::ofstream out(path);
    out << value;
    return bool(out.flush());
}

TEST_F(HostEndToEnd, AnUnprivilegedIpv6ConnectionBehindALongRoutingHeaderIsJudgedByItsProgram) {
    const std::string error = inNamespaces([&]() -> std::string {
        // The namespace's loopback takes segment routing headers, so that a connection the host
        // passed unjudged would get through.
        for (const char* device : {"all", "lo"})
            if (!writeSetting(std::string("/proc/sys/net/ipv6/conf/") + device + "/seg6_enabled", "1"))
                return std::string("cannot enable segment routing in the namespace");
        HostProcess host(runtimeDir());
        TestController controller;
        if (std::string e = startInMode(host, controller, 2); !e.empty())
            return e;
        Listener listener(AF_INET6);
        if (listener.port == 0)
            return std::string("no listener on [::1]");
        const std::vector<uint8_t> route = loopbackRoutingHeader(16);
        ReportingChild client([&] {
            const std::string failed = startRoutedConnection(listener.port, route);
            return std::vector<uint8_t>(failed.begin(), failed.end());
        });
        if (!client.reportText().empty())
            return client.reportText();
        const auto record = controller.read();
        if (!record)
            return "the routed connection was not judged: " + host.dump().dump();
        // The whole packet is read: it is judged by the rules of its own program, and counted.
        std::ostringstream problems;
        if (record->type() != filterdriver::nettype::Unknown)
            problems << "type " << int(record->type()) << " instead of 1; ";
        if (record->packetPid() != uint32_t(client.pid()))
            problems << "PID " << record->packetPid() << " instead of the client's " << client.pid() << "; ";
        // Its program's first connection waits for the answer about the program.
        const nlohmann::json state = host.dump();
        if (state["answers"]["waiting"].get<int>() < 1 || state["packets"]["unparsed"] != 0)
            problems << "not waiting as a packet read in full: " << state.dump() << "; ";
        if (listener.hasConnection())
            problems << "the routed connection got through; ";
        return problems.str();
    });
    EXPECT_EQ(error, "");
}

// The lines of both programs' rules that hold `text`, each the same for both; -1 when they differ.
int ruleLinesOfBoth(const std::string& text) {
    const int lines = ruleLines("iptables", text);
    return ruleLines("ip6tables", text) == lines ? lines : -1;
}

TEST_F(HostEndToEnd, ASecondHostOnAnotherQueueKeepsToItsOwnChain) {
    const std::string secondDir = m_xdg.runtimeDir() + "/halvane-second";
    struct Ending {
        const char* name;
        std::function<void(HostProcess&)> end;
    };
    const Ending endings[] = {
        {"stop",
         [&](HostProcess&) {
             hv::test::runProgram(kHostProgram,
                                  {"stop", "--user", std::to_string(geteuid()), "--runtime-dir", secondDir});
         }},
        // A crash runs the removal commands prepared at start.
        {"fatal signal", [](HostProcess& second) { second.process().signal(SIGABRT); }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        const std::string error = inNamespaces([&]() -> std::string {
            HostProcess first(runtimeDir());
            TestController controller;
            if (std::string e = startInMode(first, controller, 2); !e.empty())
                return e;
            // Only one program reads a queue: a host on the first one's does not start.
            if (HostProcess same(secondDir); same.start().empty() || ruleLinesOfBoth("--queue-num 6206") != 1)
                return std::string("a second host on the same queue started or changed the rules");
            {
                HostProcess second(secondDir, {"--queue-num", "6207"});
                if (std::string e = second.start(); !e.empty())
                    return e;
                if (ruleLinesOfBoth("-j HALVANE") != 4 || ruleLinesOfBoth("--queue-num 6206") != 1 ||
                    ruleLinesOfBoth("--queue-num 6207") != 1)
                    return "the second host's start changed the first one's rules: " +
                           hv::test::runProgram(systemProgram("iptables"), {"-S"}).output;
                ending.end(second);
                if (!second.process().waitExit(kBound))
                    return std::string("the second host did not end");
            }
            if (ruleLinesOfBoth("-j HALVANE") != 2 || ruleLinesOfBoth("--queue-num 6206") != 1 ||
                ruleLinesOfBoth("--queue-num 6207") != 0)
                return "the second host's end did not leave the first one's rules as they were: " +
                       hv::test::runProgram(systemProgram("iptables"), {"-S"}).output;
            Listener listener;
            auto client = startClient(listener.port);
            const auto record = controller.read();
            if (!record || record->packetPid() != uint32_t(client->pid()))
                return std::string("the first host no longer judges new connections");
            if (client->waitForOutput("connected", std::chrono::milliseconds(0)) || listener.hasConnection())
                return std::string("the first host no longer blocks");
            return {};
        });
        EXPECT_EQ(error, "");
    }
}

} // namespace
} // namespace hv::host
