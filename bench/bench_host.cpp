// halvane-host on this machine's own traffic, in network and mount namespaces of the benchmark's own
// (it needs root; without it, it says so and reports nothing).
//
// - BM_NewConnections/none, /bare, /host, /host_unrecorded: loopback TCP connections (connect,
//   accept, close), 200 a round, with no queue, through a bare netfilter queue program that accepts
//   everything, and through halvane-host in filter mode with a rule allowing this program, with and
//   without the kernel's record of socket users. Both queues see each connection's first packet twice
//   (leaving and arriving on loopback). `conn_per_s`; the host's runs also report `x_bare` (the
//   host's time per connection over the bare queue's) and `x_none`.
// - BM_Attribution/KIND/RECORD: the owner of a UDP socket found from its packet (socket diagnostics,
//   then the socket index), among 1,000 processes holding 20,000 descriptors: KIND 0 with the socket
//   in the index; 1 with the index holding every process but the socket's, which has just been
//   started; 2 with an empty index. RECORD 1 with the kernel's record of socket users, 0 without.
//   p50 and p99 in microseconds.
// - BM_FirstConnection: in each round a loopback connection of this program with its rule in place,
//   then the first connection of the program unknown (its connections arriving are allowed, so
//   that one question is asked), answered at once by a stand-in controller that pushes the rule as
//   the controller does after an Allow. `first_p50_ms`, `known_p50_ms` and their difference
//   `extra_p50_ms`; p99s.
//
// The benchmark and every process it starts run in a cgroup of their own, which the record covers.

#include "driver/DeviceProtocol.h"
#include "driver/FramedSocket.h"
#include "driver/NotificationRecord.h"
#include "filterdriver/Decisions.h"
#include "host/FirewallChain.h"
#include "host/PacketHeaders.h"
#include "host/PacketQueue.h"
#include "host/SocketCookies.h"
#include "host/SocketDiag.h"
#include "host/SocketOwners.h"
#include "platform/ByteOrder.h"
#include "platform/DriveMap.h"
#include "tests/host/ScratchCgroup.h"
#include "tests/support/DriverTables.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kConnectionsPerRound = 200;
constexpr uint16_t kQueue = 6206;
constexpr int kProcesses = 1000;
constexpr int kDescriptorsEach = 20;

std::string g_binDir;
// Made before the benchmark leaves the first network namespace: the process connector speaks only
// there, and a socket keeps the namespace it was made in.
hv::host::SocketOwners* g_owners = nullptr;
std::string g_cgroup = "none";                   // the benchmark's own cgroup, "none" without one
double g_secondsPerConnection[4] = {0, 0, 0, 0}; // none, bare, host, host without the record

std::string enterNamespaces() {
    if (geteuid() != 0)
        return "needs root (network namespaces, iptables, the netfilter queue)";
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return std::string("unshare refused: ") + std::strerror(errno);
    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    ::ioctl(fd, SIOCGIFFLAGS, &request);
    request.ifr_flags |= IFF_UP;
    const bool up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    if (!up)
        return "cannot bring loopback up";
    hv::host::PacketQueue probe;
    if (std::string error = probe.open(kQueue); !error.empty())
        return "no netfilter queue: " + error;
    return {};
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// One round of connections to a listener of this process; false when one fails.
bool connectionRound(int listener, uint16_t port) {
    const sockaddr_in to = loopback(port);
    for (int i = 0; i < kConnectionsPerRound; ++i) {
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(c, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
            close(c);
            return false;
        }
        const int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // The client closes first, as a client does: its port waits in TIME_WAIT, not the server's.
        close(c);
        if (s >= 0)
            close(s);
    }
    return true;
}

struct Listener {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    Listener() {
        sockaddr_in a = loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(fd, 256);
        socklen_t length = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
};

// A bare queue reader that accepts every packet, in a process of its own like the host.
pid_t startBareQueue() {
    const pid_t child = fork();
    if (child != 0)
        return child;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    hv::host::PacketQueue queue;
    if (!queue.open(kQueue).empty())
        _exit(1);
    const std::function<void(hv::host::QueuedPacket &&)> accept = [&](hv::host::QueuedPacket&& p) {
        queue.verdict(p.id, true);
    };
    for (;;) {
        pollfd p{queue.fd(), POLLIN, 0};
        if (poll(&p, 1, -1) > 0)
            queue.receive(accept);
    }
}

std::vector<uint8_t> u32(uint32_t v) {
    std::vector<uint8_t> b;
    hv::appendU32(b, v);
    return b;
}

std::string selfPath() {
    return hv::hostToWindowsPath(std::filesystem::read_symlink("/proc/self/exe").string()).value_or("");
}

// One request; false unless it is answered Ok.
bool request(hv::FramedSocket& device, uint32_t code, const std::vector<uint8_t>& input,
             uint32_t capacity = 0, hv::ReplyFrame* reply = nullptr) {
    if (!device.sendRequest({code, capacity, input}))
        return false;
    const auto answer = device.receiveReply();
    if (!answer || answer->status != hv::FrameStatus::Ok)
        return false;
    if (reply)
        *reply = *answer;
    return true;
}

// Replaces the rule and application tables as the controller does: the mode read, mode 0, the
// tables, the mode set back.
bool pushTables(hv::FramedSocket& device, const hv::test::RuleTables& tables) {
    hv::ReplyFrame mode;
    if (!request(device, hv::ioctl::GetFilterMode, {}, 4, &mode) || mode.output.size() != 4 ||
        !request(device, hv::ioctl::SetFilterMode, u32(0)))
        return false;
    const bool sent = request(device, hv::ioctl::SetRuleTable, tables.rules) &&
                      request(device, hv::ioctl::SetAppTable, tables.apps);
    return request(device, hv::ioctl::SetFilterMode, mode.output) && sent;
}

// Every TCP and UDP connection of this program allowed (in the Internet zone, where loopback
// addresses lie without a site table).
hv::test::RuleTables thisProgramAllowed() {
    return hv::test::programTables({{selfPath()}});
}

// Filter mode with this program allowed.
bool allowThisProgram(hv::FramedSocket& device) {
    return pushTables(device, thisProgramAllowed()) && request(device, hv::ioctl::SetFilterMode, u32(2));
}

class HostRun {
public:
    bool start(const std::string& runtimeDir, const std::string& cgroup) {
        int out[2];
        if (pipe(out) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            const std::string program = g_binDir + "/halvane-host";
            execl(program.c_str(), program.c_str(), "--user", "0", "--runtime-dir", runtimeDir.c_str(),
                  "--loopback", "--queue-num", std::to_string(kQueue).c_str(), "--cgroup", cgroup.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string seen;
        char buffer[512];
        for (ssize_t n;
             seen.find("serving in") == std::string::npos && (n = read(out[0], buffer, sizeof(buffer))) > 0;)
            seen.append(buffer, size_t(n));
        m_out = out[0];
        return seen.find("serving in") != std::string::npos &&
               m_device.connect(runtimeDir + "/nvlhv6.sock") && allowThisProgram(m_device);
    }
    bool push(const hv::test::RuleTables& tables) { return pushTables(m_device, tables); }
    ~HostRun() {
        m_device.close();
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    hv::FramedSocket m_device;
};

void reportRatios(benchmark::State& state, int kind) {
    const double none = g_secondsPerConnection[0], bare = g_secondsPerConnection[1],
                 host = g_secondsPerConnection[kind];
    if (none > 0 && bare > 0 && host > 0) {
        state.counters["x_bare"] = host / bare;
        state.counters["x_none"] = host / none;
        state.counters["bare_x_none"] = bare / none;
    }
}

void BM_NewConnections(benchmark::State& state) {
    const int kind = int(state.range(0));
    Listener listener;
    hv::host::FirewallChain chain(kQueue);
    pid_t bare = -1;
    std::unique_ptr<HostRun> host;
    const std::string runtimeDir = "/tmp/halvane-bench-host-" + std::to_string(getpid()) + "/halvane";
    if (kind == 1) {
        bare = startBareQueue();
        if (std::string error = chain.install(true); !error.empty())
            state.SkipWithError(error.c_str());
    } else if (kind >= 2) {
        host = std::make_unique<HostRun>();
        if (!host->start(runtimeDir, kind == 2 ? g_cgroup : std::string("none")))
            state.SkipWithError("halvane-host did not come up in filter mode");
    }
    double seconds = 0;
    uint64_t connections = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!connectionRound(listener.fd, listener.port)) {
            state.SkipWithError("a connection failed");
            break;
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        connections += kConnectionsPerRound;
    }
    if (connections) {
        g_secondsPerConnection[kind] = seconds / double(connections);
        state.counters["conn_per_s"] = double(connections) / seconds;
    }
    if (kind == 1) {
        chain.remove();
        kill(bare, SIGKILL);
        waitpid(bare, nullptr, 0);
    }
    host.reset();
    std::filesystem::remove_all(std::filesystem::path(runtimeDir).parent_path());
    if (kind >= 2)
        reportRatios(state, kind);
}
BENCHMARK(BM_NewConnections)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The controller answering every question at once with Allow: at each report of an unknown program
// it pushes the tables that allow this program, as the controller pushes its rules after an Allow.
// On a thread of its own, with its own two connections (requests, and the notification read) as the
// controller keeps them.
class InstantAllow {
public:
    bool start(const std::string& socketPath) {
        if (!m_requests.connect(socketPath) || !m_reads.connect(socketPath))
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    ~InstantAllow() {
        // The read waiting for the next notification ends with the connection.
        if (m_reads.fd() >= 0)
            shutdown(m_reads.fd(), SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
    }
    uint64_t answered() const { return m_answered; }

private:
    void run() {
        const hv::test::RuleTables allow = thisProgramAllowed();
        while (m_reads.sendRequest({hv::ioctl::ReadNotification, uint32_t(hv::kNotificationSize), {}})) {
            const auto reply = m_reads.receiveReply();
            const auto record = reply ? hv::NotificationRecord::decode(reply->output) : std::nullopt;
            if (!record)
                return;
            if (record->type() == hv::filterdriver::nettype::Unknown && pushTables(m_requests, allow))
                ++m_answered;
        }
    }

    hv::FramedSocket m_requests, m_reads;
    std::thread m_thread;
    std::atomic<uint64_t> m_answered{0};
};

// One connection to a listener of this process, from connect() to accept(); its time in
// milliseconds, nothing when it fails.
std::optional<double> timedConnection(const Listener& listener) {
    const sockaddr_in to = loopback(listener.port);
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto start = Clock::now();
    const bool made = connect(c, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0;
    const int s = made ? accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    close(c);
    if (s >= 0)
        close(s);
    return s >= 0 ? std::optional<double>(ms) : std::nullopt;
}

void BM_FirstConnection(benchmark::State& state) {
    Listener listener;
    const std::string runtimeDir = "/tmp/halvane-bench-first-" + std::to_string(getpid()) + "/halvane";
    HostRun host;
    InstantAllow controller;
    if (!host.start(runtimeDir, g_cgroup) || !controller.start(runtimeDir + "/nvlhv6.sock")) {
        state.SkipWithError("halvane-host did not come up in filter mode");
        return;
    }
    // The program the first connection leaves from is unknown; only its arrival at this program's
    // listener is allowed, so that one question is asked per connection.
    const hv::test::RuleTables known = thisProgramAllowed();
    const hv::test::RuleTables unknownSender = hv::test::programTables({{selfPath(), true, 0, 0xFFFF, 0x1}});
    std::vector<double> firstMs, knownMs;
    for (auto _ : state) {
        state.PauseTiming();
        const bool knownSet = host.push(known);
        state.ResumeTiming();
        const std::optional<double> knownTime = timedConnection(listener);
        state.PauseTiming();
        const bool unknownSet = host.push(unknownSender);
        state.ResumeTiming();
        const std::optional<double> firstTime = timedConnection(listener);
        if (!knownSet || !unknownSet || !knownTime || !firstTime) {
            state.SkipWithError("a connection or a push failed");
            break;
        }
        knownMs.push_back(*knownTime);
        firstMs.push_back(*firstTime);
    }
    if (controller.answered() < firstMs.size())
        state.SkipWithError("a first connection passed without its question");
    state.counters["first_p50_ms"] = percentile(firstMs, 0.5);
    state.counters["first_p99_ms"] = percentile(firstMs, 0.99);
    state.counters["known_p50_ms"] = percentile(knownMs, 0.5);
    state.counters["known_p99_ms"] = percentile(knownMs, 0.99);
    state.counters["extra_p50_ms"] = percentile(firstMs, 0.5) - percentile(knownMs, 0.5);
}
BENCHMARK(BM_FirstConnection)->Iterations(200)->Unit(benchmark::kMillisecond);

// 1,000 processes, each holding one UDP socket bound on loopback and 19 more descriptors.
class Crowd {
public:
    Crowd() {
        for (int i = 0; i < kProcesses; ++i)
            add();
    }
    ~Crowd() {
        for (const Member& m : m_members)
            kill(m.pid, SIGKILL);
        for (const Member& m : m_members)
            waitpid(m.pid, nullptr, 0);
    }
    struct Member {
        pid_t pid;
        uint16_t port;
        uint64_t inode;
    };
    const Member& add() {
        int answer[2];
        if (pipe(answer) != 0)
            std::abort();
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(answer[0]);
            const int udp = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a = loopback(0);
            bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof(a));
            socklen_t length = sizeof(a);
            getsockname(udp, reinterpret_cast<sockaddr*>(&a), &length);
            struct stat st {};
            fstat(udp, &st);
            for (int i = 1; i < kDescriptorsEach; ++i)
                socket(AF_INET, SOCK_DGRAM, 0);
            const Member m{getpid(), ntohs(a.sin_port), st.st_ino};
            [[maybe_unused]] auto w = write(answer[1], &m, sizeof(m));
            close(answer[1]);
            for (;;)
                pause();
        }
        close(answer[1]);
        Member m{};
        [[maybe_unused]] auto r = read(answer[0], &m, sizeof(m));
        close(answer[0]);
        m_members.push_back(m);
        return m_members.back();
    }
    void remove(pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::erase_if(m_members, [&](const Member& m) { return m.pid == pid; });
    }
    const std::vector<Member>& members() const { return m_members; }

private:
    std::vector<Member> m_members;
};

hv::host::PacketHeaders packetOf(uint16_t port) {
    hv::host::PacketHeaders h;
    h.protocol = 17;
    h.src = {127, 0, 0, 1};
    h.dst = {127, 0, 0, 1};
    h.srcPort = port;
    h.dstPort = 9;
    return h;
}

void BM_Attribution(benchmark::State& state) {
    const int kind = int(state.range(0)); // 0 cached, 1 new process, 2 cold
    // The record is attached for this run only, before the crowd is born, as the host attaches it
    // when it starts.
    hv::host::SocketCookies cookies;
    if (state.range(1) != 0) {
        if (std::string error = g_cgroup == "none" ? "no cgroup of its own" : cookies.attach(g_cgroup);
            !error.empty()) {
            state.SkipWithError(("no record of socket users: " + error).c_str());
            return;
        }
    }
    Crowd crowd;
    hv::host::SocketDiag diag;
    hv::host::SocketOwners& owners = *g_owners;
    owners.useSocketCookies(cookies.attached() ? &cookies : nullptr);
    owners.forget();
    for (const Crowd::Member& m : crowd.members()) // the index learns every process
        owners.ownerOf(m.inode, geteuid());
    std::vector<double> micros;
    size_t next = 0;
    for (auto _ : state) {
        Crowd::Member target = crowd.members()[next++ % crowd.members().size()];
        if (kind == 1) {
            state.PauseTiming();
            crowd.remove(crowd.members().front().pid);
            target = crowd.add();
            // The connector's news of the new process arrives soon after it started: wait for it.
            for (pollfd p{owners.connectorFd(), POLLIN, 0};
                 owners.connectorFd() >= 0 && poll(&p, 1, 1000) > 0; p.revents = 0) {
                owners.onConnectorReadable();
                if (poll(&p, 1, 0) == 0)
                    break;
            }
            state.ResumeTiming();
        } else if (kind == 2) {
            owners.forget();
        }
        const auto start = Clock::now();
        const auto socket = diag.find(packetOf(target.port), false);
        const auto owner = socket ? owners.ownerOfPacket(*socket, true) : std::nullopt;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (owner != uint32_t(target.pid)) {
            state.SkipWithError("the owner was not found");
            break;
        }
    }
    owners.useSocketCookies(nullptr);
    state.counters["p50_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(BM_Attribution)->ArgsProduct({{0, 1, 2}, {1, 0}})->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    g_binDir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    hv::host::SocketOwners owners;
    if (!owners.listenToProcesses())
        std::cerr << "bench_host: no process connector; attribution is measured without it\n";
    g_owners = &owners;
    // Everything this benchmark starts is born in its cgroup; the record covers that cgroup only.
    hv::host::test::ScratchCgroup cgroup;
    if (cgroup.enter())
        g_cgroup = cgroup.folder();
    else
        std::cerr << "bench_host: no cgroup of its own (" << cgroup.error()
                  << "): measured without the record\n";
    if (std::string missing = enterNamespaces(); !missing.empty()) {
        std::cerr << "bench_host: " << missing << "; nothing measured\n";
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
