#pragma once

// Runs a test's scenario as root in network and mount namespaces of its own, so that the host's
// chain, its queue and the test's connections never touch the machine's own firewall or traffic.
// The scenario runs in a forked child and answers with an error text ("" when everything held);
// the test skips, saying what is missing, where root, the namespaces or the netfilter queue are not
// to be had.

#include "driver/FramedSocket.h"
#include "driver/NotificationRecord.h"
#include "filterdriver/DeviceServer.h"
#include "support/ChildProcess.h"
#include "support/DriverTables.h"
#include "support/TempDir.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace hv::host::test {

inline const std::string kHostProgram = std::string(HV_BIN_DIR) + "/halvane-host";
inline const std::string kControllerProgram = std::string(HV_BIN_DIR) + "/halvane";
inline const std::string kRegProgram = std::string(HV_BIN_DIR) + "/halvane-reg";
inline constexpr const char* kHostControlSocket = "host-control.sock";

// `body` in a child process in new network and mount namespaces, loopback up; its error text.
std::string inNamespaces(const std::function<std::string()>& body);
// Empty when this process may run the scenarios; otherwise what is missing.
std::string missingPrivileges();
// The path of a program found on the usual system folders, for running without a shell.
std::string systemProgram(const std::string& name);

// The host as a child process serving in `runtimeDir` for root, loopback included; `options` are
// given to it after those (another queue, for one).
class HostProcess {
public:
    explicit HostProcess(std::string runtimeDir, std::vector<std::string> options = {})
        : m_runtimeDir(std::move(runtimeDir)), m_options(std::move(options)) {}
    // An error text when it does not come up.
    std::string start();
    hv::test::ChildProcess& process() { return *m_process; }
    // The host's state; null when it does not answer.
    nlohmann::json dump() const;
    const std::string& runtimeDir() const { return m_runtimeDir; }

private:
    std::string m_runtimeDir;
    std::vector<std::string> m_options;
    std::unique_ptr<hv::test::ChildProcess> m_process;
};

// The test standing in for the controller on the device socket: one connection for requests and
// one for the notification read, as the controller keeps them.
class TestController {
public:
    std::string connect(const std::string& runtimeDir);
    bool call(uint32_t code, const std::vector<uint8_t>& input, uint32_t capacity = 0,
              ReplyFrame* reply = nullptr);
    bool setMode(uint32_t mode);
    // Replaces the rule and application tables as the controller does: the mode read, mode 0, the
    // tables, the mode set back.
    bool push(const hv::test::RuleTables& tables);
    // The next notification, waiting for it at most `bound`.
    std::optional<NotificationRecord> read(std::chrono::milliseconds bound = std::chrono::seconds(30));
    std::string processPath(uint32_t pid);

private:
    FramedSocket m_requests, m_reads;
    bool m_readPending = false;
};

// A test of scenarios in namespaces: skipped, saying what is missing, where they cannot run; the
// controller's folders are the test's own.
class HostScenario : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string missing = missingPrivileges(); !missing.empty())
            GTEST_SKIP() << "skipped, not passed: " << missing;
    }
    std::string runtimeDir() const { return m_xdg.runtimeDir() + "/halvane"; }

    hv::test::ScopedXdg m_xdg;
};

// The controller's name of /bin/bash, the program of the clients startClient() starts.
std::string bashPath();

// How long a scenario waits for what it expects before it calls it missing.
inline constexpr std::chrono::seconds kScenarioBound{60};

// Runs `check` until it holds or the bound passes, asking the host each time (a request it answers
// at once, not a sleep). The last state is returned.
template <typename Check> nlohmann::json waitForState(const HostProcess& host, Check check) {
    const auto deadline = std::chrono::steady_clock::now() + kScenarioBound;
    nlohmann::json state;
    do {
        state = host.dump();
        if (!state.is_null() && check(state))
            break;
    } while (std::chrono::steady_clock::now() < deadline);
    return state;
}

// Starts `host` and connects `controller` to it, which sets `mode`; an error text.
std::string startInMode(HostProcess& host, TestController& controller, uint32_t mode);

// A TCP listener of the test process on 127.0.0.1, or on ::1 for AF_INET6.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    explicit Listener(int family = AF_INET);
    ~Listener();
    // True when a connection has come in, waiting for none.
    bool hasConnection() const;
};

// A non-blocking connection attempt from the test process to 127.0.0.1:port.
int startConnecting(uint16_t port);

// A client program of its own (bash opening /dev/tcp) that prints "connected" once connected.
std::unique_ptr<hv::test::ChildProcess> startClient(uint16_t port);

// The number of lines of `iptables -S` (or ip6tables) that hold `text`; -1 when it cannot run.
int ruleLines(const std::string& program, const std::string& text);

} // namespace hv::host::test
