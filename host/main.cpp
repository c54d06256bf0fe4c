/*
 * Runs the host that judges this machine's queued packets, or sends a dump or stop command to a
 * host that is already running. main parses the arguments and picks the action; serve opens the
 * packet queue, puts the firewall rules in place, gathers the sources that tell a packet's owner
 * and gives them to a MachineHost behind a DeviceServer. Verdicts travel back through
 * QueueVerdicts to the same queue. The order in serve matters: the queue is open before rules send
 * packets to it, and the signal handlers stand before the rules exist.
 */
#include "filterdriver/DeviceServer.h"
#include "host/ComponentEvents.h"
#include "host/FirewallChain.h"
#include "host/HostCommandLine.h"
#include "host/MachineHost.h"
#include "host/PacketQueue.h"
#include "host/SocketCookies.h"
#include "host/SocketDiag.h"
#include "host/SocketOwners.h"
#include "platform/EventLog.h"
#include "platform/PrintableText.h"
#include "platform/ProgramVersion.h"

#include <csignal>
#include <iostream>

namespace {

// Shared by serve, which listens under this name, and talk, which connects to it: dump and stop
// reach the host only while both use the same one.
constexpr const char* kControlSocket = "host-control.sock";

// Set only between a successful start and the return of run. Signals can arrive outside that span,
// which is why the handler tests for null.
hv::filterdriver::DeviceServer* g_server = nullptr;

void onStopSignal(int) {
    if (g_server)
        g_server->stop();
}

// A crash must not leave the machine's packets queued to nobody: --queue-bypass already lets them
// pass, and the chain is removed so that the machine is as it was before the host started.
void onFatalSignal(int signal) {
    hv::host::FirewallChain::removeFromSignalHandler();
    // With the default action back, the second raise ends the process by the signal that struck
    // it, so its parent sees the true cause. The signal is blocked while its handler runs, so it
    // is delivered once the handler returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void installSignalHandlers() {
    struct sigaction stop {};
    // The flags stay zero, so SA_RESTART is not set: a blocking call may come back with EINTR
    // after a stop signal instead of resuming.
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);
    // A client that closes its socket early would otherwise end the host; the write now fails with
    // EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction fatal {};
    fatal.sa_handler = onFatalSignal;
    sigemptyset(&fatal.sa_mask);
    // The kernel restores the default action on entry, so a second signal of the same kind cannot
    // start the removal again.
    fatal.sa_flags = SA_RESETHAND;
    for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigaction(s, &fatal, nullptr);
}

void say(std::ostream& out, const std::string& message) {
    // std::endl flushes: standard output to a pipe is buffered, and a script waiting for the
    // serving line would not see it in time.
    out << hv::printableText(message) << std::endl;
}

// What the system log should carry, and the same line on standard error.
void logLine(uint16_t type, const std::string& message) {
    hv::reportEvent(type, "halvane-host: " + message);
}

// Lets MachineHost give verdicts without knowing the queue. It keeps a reference, so the queue
// must outlive it.
class QueueVerdicts : public hv::host::VerdictSink {
public:
    explicit QueueVerdicts(hv::host::PacketQueue& queue) : m_queue(queue) {}
    void verdict(uint32_t id, bool accept) override { m_queue.verdict(id, accept); }

private:
    hv::host::PacketQueue& m_queue;
};

// Without the kernel's record every new socket is looked for in /proc, as before it: slower for a
// program's first connection, the same decisions.
void recordSocketCookies(hv::host::SocketCookies& cookies, const std::string& cgroup) {
    // "none" switches recording off without a log line, an empty value asks for the mounted
    // hierarchy, and any other text is taken as the cgroup folder itself.
    if (cgroup == "none")
        return;
    const std::string folder = cgroup.empty() ? hv::host::cgroup2Mount() : cgroup;
    const std::string error =
        folder.empty() ? "no cgroup version 2 hierarchy is mounted" : cookies.attach(folder);
    if (error.empty())
        logLine(hv::kEventInformation,
                "the kernel records which process uses each socket (cgroup " + folder + ")");
    else
        logLine(hv::kEventWarning, "socket owners are not recorded by the kernel: " + error);
}

int serve(const hv::host::HostCommandLine& cmd, const std::string& runtimeDir) {
    hv::host::PacketQueue queue;
    if (std::string error = queue.open(cmd.queueNum); !error.empty()) {
        logLine(hv::kEventError,
                error + " (run as root, or with CAP_NET_ADMIN; another host may read this queue: give it "
                        "another with --queue-num)");
        return 1;
    }
    hv::host::FirewallChain chain(cmd.queueNum);
    // Done before the handlers are installed, because from then on a fatal signal may call
    // removeFromSignalHandler, where allocating memory is not allowed.
    chain.prepareSignalSafeRemoval();
    installSignalHandlers();
    if (std::string error = chain.install(cmd.loopback); !error.empty()) {
        logLine(hv::kEventError, "cannot install its rules: " + error);
        return 1;
    }
    hv::host::SocketOwners owners;
    if (!owners.listenToProcesses())
        logLine(hv::kEventWarning, "the process connector is not available: every new socket's owner "
                                   "is looked for in /proc");
    hv::host::SocketCookies cookies;
    recordSocketCookies(cookies, cmd.cgroup);
    // Passed on even when attaching failed: the owners keep the pointer, and recordsSocketCookies
    // asks attached() each time.
    owners.useSocketCookies(&cookies);
    hv::host::SocketDiag diag;
    if (!diag.isOpen())
        logLine(hv::kEventWarning, "socket diagnostics are not available: packets have no owner");
    QueueVerdicts verdicts(queue);
    hv::host::AnswerWaitLimits answerWait;
    if (cmd.answerWait)
        answerWait.seconds = *cmd.answerWait;
    hv::host::MachineHost host(verdicts, owners, diag, std::make_unique<hv::ProcHostServices>(), answerWait);
    host.attachQueue(&queue);
    hv::filterdriver::ServerAccess access;
    access.user = cmd.user;
    access.admitRoot = true;
    access.controlSocket = kControlSocket;
    hv::filterdriver::DeviceServer server(
        host, 1.0, [](const std::string& line) { say(std::cout, "halvane-host: " + line); }, access);
    // The rules are already in force here, so a failed start takes them out before it returns.
    if (std::string error = server.start(runtimeDir); !error.empty()) {
        chain.remove();
        logLine(hv::kEventError, error);
        return 1;
    }
    g_server = &server;
    const pid_t eventHolder = hv::host::holdComponentEvents(cmd.user, cmd.group, runtimeDir);
    logLine(hv::kEventInformation, "guarding this machine for " + cmd.userName + " (queue " +
                                       std::to_string(cmd.queueNum) + ", chain " + chain.name() +
                                       (cmd.loopback ? ", loopback too" : "") + "); serving in " +
                                       runtimeDir);
    // Scripts and tests wait for this line rather than polling for the sockets.
    say(std::cout, "halvane-host: serving in " + runtimeDir);
    server.run();
    // Cleared before the server goes out of scope, so a late signal cannot call stop() on a
    // destroyed object.
    g_server = nullptr;
    hv::host::releaseComponentEvents(eventHolder);
    chain.remove();
    logLine(hv::kEventInformation, "stopped; its rules are removed");
    return 0;
}

// The result becomes the exit status of the program.
int talk(const std::string& runtimeDir, const std::string& command, bool printBody) {
    return hv::filterdriver::runControlCommand("halvane-host", runtimeDir, command, printBody, std::cout,
                                               std::cerr, kControlSocket);
}

} // namespace

int main(int argc, char** argv) {
    const hv::host::HostCommandLineResult parsed =
        hv::host::parseHostCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.command) {
        say(std::cerr, "halvane-host: " + parsed.error);
        std::cerr << hv::host::hostUsageText();
        // Status 2 marks a command line that could not be read; serve returns 1 when it cannot
        // start.
        return 2;
    }
    const hv::host::HostCommandLine& cmd = *parsed.command;
    // The default depends on the user, so dump and stop must name the same user or the same
    // directory as the serving host to reach it.
    const std::string runtimeDir = cmd.runtimeDir.value_or(hv::host::defaultRuntimeDirectory(cmd.user));
    switch (cmd.action) {
    case hv::host::HostCommandLine::Action::Help:
        std::cout << hv::host::hostUsageText();
        return 0;
    case hv::host::HostCommandLine::Action::Version:
        std::cout << hv::versionLine("halvane-host") << '\n';
        return 0;
    case hv::host::HostCommandLine::Action::Dump:
        return talk(runtimeDir, "dump", true);
    case hv::host::HostCommandLine::Action::Stop:
        return talk(runtimeDir, "stop", false);
    case hv::host::HostCommandLine::Action::Serve:
        break;
    }
    return serve(cmd, runtimeDir);
}
