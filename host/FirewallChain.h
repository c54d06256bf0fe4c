#pragma once

// The host's rules in the kernel's packet filter: a chain of its own for IPv4 and IPv6, named after
// its netfilter queue ("HALVANE-6206"), jumped to from INPUT and OUTPUT, that sends new connections
// and the first packets of connection-less traffic to that queue. --queue-bypass lets packets pass
// when nobody reads the queue, so a host that is gone never blocks the machine. The rules are set
// with iptables and ip6tables, run directly with their arguments (never through a shell).
//
// Only one program can read a queue, so a chain named after the queue the host has bound is its
// own: one left by a killed run is replaced, and the chains of hosts on other queues are never
// touched.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hv::host {

using Argv = std::vector<std::string>;

// Runs one program with its arguments and gives its exit status; 127 when it cannot be started.
using CommandRunner = std::function<int(const Argv&)>;

// The name of the chain that sends packets to queue `queueNum`.
std::string chainName(uint16_t queueNum);

// The commands, for one of the two programs, that remove a chain and its jumps; each may fail
// (nothing to remove) without harm. The jump deletions are repeated until they fail by the caller.
std::vector<Argv> removalCommands(const std::string& program, const std::string& chain);
// The commands that build the chain of queue `queueNum` and jump to it, after removalCommands.
std::vector<Argv> installCommands(const std::string& program, uint16_t queueNum, bool loopback);

// fork and execvp, its output and errors dropped, waiting for its end.
int runCommand(const Argv& argv);

class FirewallChain {
public:
    explicit FirewallChain(uint16_t queueNum, CommandRunner runner = runCommand)
        : m_queueNum(queueNum), m_name(chainName(queueNum)), m_run(std::move(runner)) {}

    const std::string& name() const { return m_name; }
    // Removes what a previous run on the same queue left, then installs the chain for both
    // families. An error text on failure (the rules set so far are removed again); "iptables"
    // missing is said so.
    std::string install(bool loopback);
    // Removes the chain and its jumps from both families. Safe to call more than once.
    void remove();

    // Fixes this chain's removal commands in memory, where a fatal-signal handler can run them
    // without allocating.
    void prepareSignalSafeRemoval() const;
    // Runs them: fork, exec and wait only. For a handler of SIGSEGV, SIGABRT and the like.
    static void removeFromSignalHandler();

private:
    void removeFor(const std::string& program);

    uint16_t m_queueNum;
    std::string m_name;
    CommandRunner m_run;
};

} // namespace hv::host
