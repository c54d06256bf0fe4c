#pragma once

// The host's rules in the kernel's packet filter: a chain of its own, "HALVANE", for IPv4 and IPv6,
// jumped to from INPUT and OUTPUT, that sends new connections and the first packets of
// connection-less traffic to the netfilter queue. --queue-bypass lets packets pass when nobody
// reads the queue, so a host that is gone never blocks the machine. The rules are set with
// iptables and ip6tables, run directly with their arguments (never through a shell).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hv::host {

inline constexpr const char* kChainName = "HALVANE";

using Argv = std::vector<std::string>;

// Runs one program with its arguments and gives its exit status; 127 when it cannot be started.
using CommandRunner = std::function<int(const Argv&)>;

// The commands, for one of the two programs, that remove the chain and its jumps; each may fail
// (nothing to remove) without harm. The jump deletions are repeated until they fail by the caller.
std::vector<Argv> removalCommands(const std::string& program);
// The commands that build the chain and jump to it, after removalCommands.
std::vector<Argv> installCommands(const std::string& program, uint16_t queueNum, bool loopback);

// fork and execvp, its output and errors dropped, waiting for its end.
int runCommand(const Argv& argv);

class FirewallChain {
public:
    explicit FirewallChain(CommandRunner runner = runCommand) : m_run(std::move(runner)) {}

    // Removes what a previous run left, then installs the chain for both families. An error text on
    // failure (the rules set so far are removed again); "iptables" missing is said so.
    std::string install(uint16_t queueNum, bool loopback);
    // Removes the chain and its jumps from both families. Safe to call more than once.
    void remove();

    // Fixes the removal commands in memory that a fatal-signal handler can run without allocating.
    static void prepareSignalSafeRemoval();
    // Runs them: fork, exec and wait only. For a handler of SIGSEGV, SIGABRT and the like.
    static void removeFromSignalHandler();

private:
    void removeFor(const std::string& program);

    CommandRunner m_run;
};

} // namespace hv::host
