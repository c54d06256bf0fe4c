// New connections waiting for the controller's answer in the real host, as root in namespaces made
// for each test: the real headless controller's answers, an answer that never comes, and a burst of
// new connections beyond what waits while other traffic flows as the tables say.

#include "HostFixtures.h"
#include "NamespaceFixture.h"
#include "filterdriver/Decisions.h"
#include "platform/DriveMap.h"

#include <ctime>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>

namespace hv::host {
namespace {

using namespace test;
using hv::test::ChildProcess;

class AnswerWaitEndToEnd : public HostScenario {};

// New connections at once in the burst, well over the cap of those that wait.
constexpr size_t kAttempts = 500;

uint64_t count(const nlohmann::json& answers, const char* name) {
    return answers.is_object() && answers[name].is_number() ? answers[name].get<uint64_t>() : 0;
}

// What got through of a client's refused or unanswered attempt: "" when nothing did.
std::string gotThrough(const nlohmann::json& answers, const Listener& listener, ChildProcess& client) {
    if (count(answers, "released") != 0 || listener.hasConnection() ||
        client.waitForOutput("connected", std::chrono::milliseconds(0)))
        return "the client's attempt got through: " + answers.dump();
    return {};
}

TEST_F(AnswerWaitEndToEnd, TheHeadlessControllersAnswerDecidesTheWaitingConnectionAtOnce) {
    struct Case {
        const char* answer;
        bool connects;
    };
    for (const Case& c : {Case{"allow", true}, Case{"block", false}}) {
        SCOPED_TRACE(c.answer);
        hv::test::ScopedXdg xdg; // a controller that has seen no program
        // Filtering, its first days of learning over: an unknown program is asked about.
        const std::string monthAgo = std::to_string(std::time(nullptr) - 30 * 86400);
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"Firewall Status", "2"},
                                          {"QuarantineTrainingFrom", monthAgo}}) {
            const auto set = hv::test::runProgram(
                kRegProgram, {"set", "HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0\\General Settings", name,
                              "REG_DWORD", value});
            ASSERT_EQ(set.exitCode, 0) << set.output;
        }
        const std::string error = inNamespaces([&]() -> std::string {
            HostProcess host(xdg.runtimeDir() + "/halvane");
            if (std::string e = host.start(); !e.empty())
                return e;
            ChildProcess controller(kControllerProgram, {"--headless", "--answer", c.answer});
            if (!controller.waitForOutput("started:", kScenarioBound))
                return "the controller did not start: ";
            if (waitForState(host, [](const nlohmann::json& s) { return s["mode"] == 2; })["mode"] != 2)
                return "the controller did not set filter mode";
            Listener listener;
            auto client = startClient(listener.port);
            if (c.connects) {
                if (!client->waitForOutput("connected", kScenarioBound))
                    return "the allowed client never connected: " + host.dump().dump();
                // Both ends' first packets passed on the answers: the client leaving, and arriving
                // at this test's listener. Nothing waited for a retransmission.
                const nlohmann::json answers = host.dump()["answers"];
                if (count(answers, "released") < 2)
                    return "the connection was not made by the packets that waited: " + answers.dump();
                return {};
            }
            const nlohmann::json answers = waitForState(host, [](const nlohmann::json& s) {
                return count(s["answers"], "rejudged") >= 1 && count(s["answers"], "waiting") == 0;
            })["answers"];
            if (count(answers, "rejudged") < 1)
                return "the waiting attempt was not judged by the answer: " + answers.dump();
            // A waiting packet never passes when the answer is Block.
            return gotThrough(answers, listener, *client);
        });
        EXPECT_EQ(error, "");
    }
}

TEST_F(AnswerWaitEndToEnd, AnAnswerThatNeverComesEndsTheWaitAtItsBound) {
    const std::string error = inNamespaces([&]() -> std::string {
        HostProcess host(runtimeDir(), {"--answer-wait", "2"});
        TestController controller;
        if (std::string e = startInMode(host, controller, 2); !e.empty())
            return e;
        Listener listener;
        auto client = startClient(listener.port);
        const nlohmann::json answers = waitForState(
            host, [](const nlohmann::json& s) { return count(s["answers"], "timed_out") >= 1; })["answers"];
        if (count(answers, "timed_out") < 1)
            return "the wait did not end: " + answers.dump();
        return gotThrough(answers, listener, *client);
    });
    EXPECT_EQ(error, "");
}

// Starts connecting to `port` `n` times without waiting; the sockets stay open while the child lives.
std::vector<uint8_t> startMany(uint16_t port, size_t n) {
    size_t started = 0;
    for (size_t i = 0; i < n; ++i)
        started += startConnecting(port) >= 0;
    const std::string text = std::to_string(started);
    return {text.begin(), text.end()};
}

// True when the non-blocking connection `fd` is made within the bound.
bool connects(int fd) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, int(std::chrono::milliseconds(kScenarioBound).count())) != 1)
        return false;
    int error = -1;
    socklen_t length = sizeof(error);
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// The next notification about a packet to `port`, read past the others.
std::optional<NotificationRecord> reportTo(TestController& controller, uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + kScenarioBound;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto record = controller.read();
        if (!record || record->destinationPort() == port)
            return record;
    }
    return std::nullopt;
}

TEST_F(AnswerWaitEndToEnd, FiveHundredNewConnectionsAtOnceWaitUpToTheCapWhileTheRestFlowsAsTheTablesSay) {
    const std::string error = inNamespaces([&]() -> std::string {
        HostProcess host(runtimeDir());
        TestController controller;
        if (std::string e = startInMode(host, controller, 2); !e.empty())
            return e;
        Listener allowed, denied, unanswered;
        const std::string self =
            hostToWindowsPath(std::filesystem::read_symlink("/proc/self/exe").string()).value_or("");
        if (!controller.push(hv::test::programTables(
                {{self, true, allowed.port, allowed.port}, {self, false, denied.port, denied.port}})))
            return "the tables were refused";
        // The new connections no rule covers, all at once: each one is a question to the user.
        ReportingChild burst([&] { return startMany(unanswered.port, kAttempts); });
        if (burst.reportText() != std::to_string(kAttempts))
            return "the burst started " + burst.reportText() + " connections";
        const nlohmann::json answers = waitForState(host, [](const nlohmann::json& s) {
            return count(s["answers"], "held") + count(s["answers"], "over_cap") >= kAttempts;
        })["answers"];
        if (count(answers, "waiting") != kMaxAnswerWaiting ||
            count(answers, "over_cap") < kAttempts - kMaxAnswerWaiting)
            return "not the cap's worth waiting and the rest dropped: " + answers.dump(-1).substr(0, 400);
        // Meanwhile a connection the tables allow is made, and one they deny is refused at once.
        const int known = startConnecting(allowed.port);
        const bool made = connects(known);
        close(known);
        if (!made)
            return std::string("the allowed connection was not made while others waited");
        const int refused = startConnecting(denied.port);
        const auto record = reportTo(controller, denied.port);
        pollfd p{refused, POLLOUT, 0};
        const bool refusedMade = poll(&p, 1, 0) == 1;
        close(refused);
        // Reported as blocked, not as unknown: it did not wait.
        if (!record || record->type() != filterdriver::nettype::Blocked)
            return std::string("the denied connection was not reported as blocked");
        if (refusedMade || denied.hasConnection())
            return std::string("the denied connection got through");
        return {};
    });
    EXPECT_EQ(error, "");
}

} // namespace
} // namespace hv::host
