/*
 * Runs test scenarios against a real host process, inside a forked child that has its own network
 * and mount namespaces. Throughout, errors travel as text and an empty string means success;
 * across the pipe from child to parent, success is sent as "ok". The child stores its cgroup in
 * g_scenarioCgroup before it runs the body, and HostProcess::start passes that on, so a host
 * should be started from within the body. A TestController then talks to the host's socket, while
 * listeners and clients make the traffic to be judged.
 */
#include "NamespaceFixture.h"

#include "ScratchCgroup.h"
#include "host/PacketQueue.h"
#include "platform/ByteOrder.h"
#include "platform/DriveMap.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv::host::test {

namespace {

// The cgroup the scenario runs in, for the host's BPF programs; "none" where there is none.
std::string g_scenarioCgroup = "none";

std::string loopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        close(fd);
    return ok ? "" : std::string("cannot bring loopback up: ") + std::strerror(errno);
}

// Changes the calling process itself, so it belongs in the forked child; called in the test
// process, it would cut all later tests off from the machine's network.
std::string enterNamespaces() {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNET | CLONE_NEWNS) refused: ") + std::strerror(errno);
    // Mounts made here stay here.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make mounts private: ") + std::strerror(errno);
    return loopbackUp();
}

} // namespace

// Forks, runs body in the child and returns its error text, or an empty string on success. What
// body changes in memory stays in the child; its returned text is the one thing that comes back.
std::string inNamespaces(const std::function<std::string()>& body) {
    // The scenario's processes (the host, its clients) are born in a cgroup of their own, so the
    // host records their sockets and nobody else's.
    ScratchCgroup cgroup;
    int result[2];
    // Close-on-exec keeps programs started by the scenario from inheriting the write end; one that
    // outlived the child would otherwise keep the parent's read from ending.
    if (pipe2(result, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child < 0)
        return "cannot fork";
    if (child == 0) {
        close(result[0]);
        // Done before anything is started, because processes inherit the cgroup of their parent.
        // If entering fails, the name stays "none" and the scenario still runs.
        if (cgroup.enter())
            g_scenarioCgroup = cgroup.folder();
        std::string error = enterNamespaces();
        if (error.empty())
            error = body();
        // An empty answer has to mean that the child died before writing, so success needs a word
        // of its own.
        if (error.empty())
            error = "ok";
        [[maybe_unused]] auto written = write(result[1], error.data(), error.size());
        close(result[1]);
        // Leaves without running destructors or exit handlers, which belong to the parent; the
        // child holds mere copies of cgroup and of the test framework's state.
        _exit(0);
    }
    // While the parent kept its own write end open, the loop below would never see the end of the
    // pipe.
    close(result[1]);
    std::string text;
    char buffer[4096];
    // Reads to the end before waitpid: a child with an answer larger than the pipe's buffer blocks
    // in write until somebody reads.
    for (ssize_t n; (n = read(result[0], buffer, sizeof(buffer))) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, size_t(n));
    }
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // The status is the raw one of waitpid: exit code 1 shows as 256, death by signal 9 as 9.
    if (text.empty())
        return "the scenario's process ended without an answer (status " + std::to_string(status) + ")";
    return text == "ok" ? "" : text;
}

// The sbin folders are tried by full path since PATH may lack them. If none has the program, the
// bare name is returned, and the caller finds out when using it.
std::string systemProgram(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = folder + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return name;
}

// Returns the reason why the scenarios cannot run, or an empty string. It tries the real steps in
// a throwaway child, so a kernel or container that refuses namespaces is noticed too.
std::string missingPrivileges() {
    if (geteuid() != 0)
        return "these scenarios need root (network namespaces, iptables, the netfilter queue)";
    return inNamespaces([] {
        if (access(systemProgram("iptables").c_str(), X_OK) != 0)
            return std::string("iptables is not installed");
        // Queue numbers belong to a network namespace, so opening number 1 here does not collide
        // with a queue outside.
        PacketQueue queue;
        std::string error = queue.open(1);
        return error.empty() ? error : "no netfilter queue: " + error;
    });
}

std::string HostProcess::start() {
    std::vector<std::string> args{
        "--user",   std::to_string(geteuid()), "--runtime-dir", m_runtimeDir, "--loopback",
        "--cgroup", g_scenarioCgroup};
    // The test's own options come after the standard ones.
    args.insert(args.end(), m_options.begin(), m_options.end());
    m_process = std::make_unique<hv::test::ChildProcess>(kHostProgram, args);
    if (!m_process->started())
        return "halvane-host did not start";
    // Waits for the host's announcement, so that a controller does not try to connect too early.
    // On failure the host's output becomes part of the error.
    if (!m_process->waitForOutput("halvane-host: serving in", std::chrono::seconds(60)))
        return "halvane-host did not come up: " + m_process->output();
    return {};
}

// Gives a null value if the host does not answer or its answer does not begin with "ok\n"; those
// three characters are cut off before parsing. Malformed JSON yields a discarded value instead of
// an exception.
nlohmann::json HostProcess::dump() const {
    std::string error;
    const auto answer = filterdriver::controlRequest(m_runtimeDir, "dump", error, kHostControlSocket);
    if (!answer || answer->rfind("ok\n", 0) != 0)
        return nullptr;
    return nlohmann::json::parse(answer->substr(3), nullptr, false);
}

// The order matters: the controller connects to a socket in the host's runtime directory, and the
// mode is sent over that connection. The first error ends the sequence.
std::string startInMode(HostProcess& host, TestController& controller, uint32_t mode) {
    if (std::string e = host.start(); !e.empty())
        return e;
    if (std::string e = controller.connect(host.runtimeDir()); !e.empty())
        return e;
    return controller.setMode(mode) ? "" : "the host refused mode " + std::to_string(mode);
}

// Opens two connections, because a read for a notification may stay unanswered for long and must
// not get in the way of other requests.
std::string TestController::connect(const std::string& runtimeDir) {
    const std::string path = runtimeDir + "/nvlhv6.sock";
    if (!m_requests.connect(path))
        return "cannot connect: " + m_requests.connectError();
    if (!m_reads.connect(path))
        return "cannot connect: " + m_reads.connectError();
    return {};
}

// False covers both a broken connection and a refusal by the host; reply is written on success
// alone.
bool TestController::call(uint32_t code, const std::vector<uint8_t>& input, uint32_t capacity,
                          ReplyFrame* reply) {
    if (!m_requests.sendRequest({code, capacity, input}))
        return false;
    const auto answer = m_requests.receiveReply();
    if (!answer || answer->status != FrameStatus::Ok)
        return false;
    if (reply)
        *reply = *answer;
    return true;
}

bool TestController::setMode(uint32_t mode) {
    std::vector<uint8_t> in;
    appendU32(in, mode);
    return call(ioctl::SetFilterMode, in);
}

// Replaces the tables as a controller does: remember the mode, set 0, send both tables, restore
// the mode.
bool TestController::push(const hv::test::RuleTables& tables) {
    ReplyFrame mode;
    // Setting mode 0 comes last, so a failed query leaves the mode alone. The size check also
    // covers the readU32 below.
    if (!call(ioctl::GetFilterMode, {}, 4, &mode) || mode.output.size() != 4 || !setMode(0))
        return false;
    const bool sent = call(ioctl::SetRuleTable, tables.rules) && call(ioctl::SetAppTable, tables.apps);
    // The mode is restored before sent is looked at; the other way round, a refused table would
    // leave the host in mode 0.
    return setMode(readU32(mode.output, 0)) && sent;
}

// Waits up to bound for one notification. After a timeout the request remains open and
// m_readPending remembers it, so the next call waits for the same answer instead of sending a
// second request, and a late record is not lost.
std::optional<NotificationRecord> TestController::read(std::chrono::milliseconds bound) {
    if (!m_readPending) {
        if (!m_reads.sendRequest({ioctl::ReadNotification, uint32_t(kNotificationSize), {}}))
            return std::nullopt;
        m_readPending = true;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        bool broken = false;
        // Tried before the deadline is checked, so even a bound of zero picks up an answer that is
        // already there.
        if (const auto reply = m_reads.pollReply(broken)) {
            m_readPending = false;
            return NotificationRecord::decode(reply->output);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (broken || left.count() <= 0)
            return std::nullopt;
        pollfd p{m_reads.fd(), POLLIN, 0};
        poll(&p, 1, int(left.count()));
    }
}

// The path ends at the first zero byte or, without one, at the end of the output. A refused
// request gives an empty string.
std::string TestController::processPath(uint32_t pid) {
    std::vector<uint8_t> in;
    appendU32(in, pid);
    ReplyFrame reply;
    if (!call(ioctl::GetProcessPath, in, kPathFieldSize, &reply))
        return {};
    return std::string(reinterpret_cast<const char*>(reply.output.data()),
                       strnlen(reinterpret_cast<const char*>(reply.output.data()), reply.output.size()));
}

Listener::Listener(int family) {
    fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t length = sizeof(sockaddr_in);
    if (family == AF_INET6) {
        auto& a6 = reinterpret_cast<sockaddr_in6&>(a);
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    } else {
        auto& a4 = reinterpret_cast<sockaddr_in&>(a);
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 || listen(fd, 64) != 0)
        return;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port
                                    : reinterpret_cast<sockaddr_in&>(a).sin_port);
}

Listener::~Listener() {
    if (fd >= 0)
        close(fd);
}

// A listening socket polls readable once a connection waits to be accepted. Nothing is accepted
// here, so asking again gives the same answer while it waits.
bool Listener::hasConnection() const {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Links are resolved first, because the kernel names a process's image by its real path: where
// /bin links to /usr/bin, that is /usr/bin/bash.
std::string bashPath() {
    return hostToWindowsPath(std::filesystem::canonical("/bin/bash").string()).value_or("?");
}

// The socket does not block, so connect starts the handshake and returns, usually with
// EINPROGRESS; its result is therefore not looked at. The caller owns the descriptor and must
// close it.
int startConnecting(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    return fd;
}

// Bash opens /dev/tcp itself and echo is a builtin, so the socket belongs to the bash process, the
// one bashPath names. "connected" is printed only if the connection succeeds.
std::unique_ptr<hv::test::ChildProcess> startClient(uint16_t port) {
    const std::string open = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port);
    return std::make_unique<hv::test::ChildProcess>(
        "/bin/bash", std::vector<std::string>{"-c", open + " && echo connected"});
}

// Counts the lines of the rule listing that contain text, each line once however often it occurs
// there. -1 means the program failed, as distinct from 0 for no match; -w waits for the lock if
// another process is changing rules.
int ruleLines(const std::string& program, const std::string& text) {
    const hv::test::RunResult r = hv::test::runProgram(systemProgram(program), {"-w", "-S"});
    if (r.exitCode != 0)
        return -1;
    std::istringstream lines(r.output);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find(text) != std::string::npos;
    return count;
}

} // namespace hv::host::test
