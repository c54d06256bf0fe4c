// Throughput of the simulated device through its real socket, each against a bare socketpair that
// moves the same bytes in the same run: notifications read (0x222046) and control round trips
// (0x222040). The counter "ratio_to_bare" is the device's rate divided by the bare rate.

#include "driver/FramedSocket.h"
#include "filterdriver/DeviceServer.h"
#include "filterdriver/ServerSockets.h"
#include "platform/Environment.h"
#include "sim/SimHost.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Sets both the benchmarks' fixed iteration count and the length of the bare loop, so the two
// rates average over equally many transfers.
constexpr int kTransfers = 20000;

// A stream socket may hand over fewer bytes than asked for, so this loops until `size` bytes are
// in. False on end of stream or error, with the buffer possibly partly filled.
bool readExact(int fd, uint8_t* into, size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, into, size);
        if (n <= 0)
            return false;
        into += n;
        size -= size_t(n);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* from, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
        // process.
        const ssize_t n = ::send(fd, from, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        from += n;
        size -= size_t(n);
    }
    return true;
}

// Requests of `requestSize` bytes answered with `replySize` bytes by a thread on a socketpair, as
// fast as the two can go: transfers per second.
double bareRate(size_t requestSize, size_t replySize, int count) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    std::thread echo([&] {
        std::vector<uint8_t> request(requestSize), reply(replySize, 1);
        while (readExact(fds[1], request.data(), request.size()) &&
               writeAll(fds[1], reply.data(), reply.size())) {
        }
    });
    std::vector<uint8_t> request(requestSize, 2), reply(replySize);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        if (!writeAll(fds[0], request.data(), request.size()) ||
            !readExact(fds[0], reply.data(), reply.size()))
            break;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The echo thread is blocked in a read at this point. The shutdown ends that read, so the join
    // can return; the descriptors are closed only once the thread no longer uses them.
    shutdown(fds[0], SHUT_RDWR);
    echo.join();
    close(fds[0]);
    close(fds[1]);
    return count / took.count();
}

// A simulated host in a runtime folder of its own, served on a thread.
class RunningHost {
public:
    explicit RunningHost(int queuedNotifications) {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/halvane-bench-XXXXXX";
        m_dir = mkdtemp(pattern) ? pattern : "";
        m_runtime = m_dir + "/halvane";
        // Mode and notifications go straight into the host before the server thread exists, so
        // nothing else touches `m_host` meanwhile.
        m_host.handleDevice({hv::ioctl::SetFilterMode, 0, {2, 0, 0, 0}}, -1, 0);
        for (int i = 0; i < queuedNotifications; ++i)
            m_host.inject("packet 200 udp out 10.0.0.5:1500 8.8.8.8:53", 0);
        m_ok = m_server.start(m_runtime).empty();
        if (m_ok)
            m_thread = std::thread([this] { m_server.run(); });
    }
    ~RunningHost() {
        // The thread exists only if the start succeeded. It must be joined here, since destroying
        // a joinable std::thread terminates the program.
        if (m_ok) {
            m_server.stop();
            m_thread.join();
        }
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    bool ok() const { return m_ok; }
    std::string devicePath() const { return hv::sim::deviceSocketPath(m_runtime); }

private:
    std::string m_dir, m_runtime;
    // Declared before the server that is built on it, and therefore destroyed after it.
    hv::sim::SimHost m_host{hv::sim::Scenario{}};
    hv::sim::DeviceServer m_server{m_host, 1.0};
    std::thread m_thread;
    bool m_ok = false;
};

void runThroughDevice(benchmark::State& state, uint32_t code, uint32_t capacity, size_t replySize,
                      int queued) {
    RunningHost host(queued);
    hv::FramedSocket device;
    if (!host.ok() || !device.connect(host.devicePath())) {
        state.SkipWithError("the simulated host did not start");
        return;
    }
    // The bare exchange carries the same framing: a header alone one way, a reply header plus the
    // payload the other.
    const double bare = bareRate(hv::kFrameHeaderSize, hv::kReplyHeaderSize + replySize, kTransfers);
    for (auto _ : state) {
        device.sendRequest({code, capacity, {}});
        auto reply = device.receiveReply();
        if (!reply || reply->output.size() != replySize) {
            state.SkipWithError("bad reply");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.counters["rate"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bare_rate"] = bare;
    // kIsRate divides by the elapsed seconds: 20000 iterations in 0.5 s against a bare 80000 per
    // second give 0.25 / 0.5 = 0.5.
    state.counters["ratio_to_bare"] =
        benchmark::Counter(double(state.iterations()) / bare, benchmark::Counter::kIsRate);
}

void BM_NotificationReads(benchmark::State& state) {
    // One notification is queued for each iteration, plus ten spare.
    runThroughDevice(state, hv::ioctl::ReadNotification, 48, 48, kTransfers + 10);
}
// Wall-clock time is needed because the server works on another thread, whose share the main
// thread's CPU time would leave out.
BENCHMARK(BM_NotificationReads)->Iterations(kTransfers)->UseRealTime();

void BM_ControlRoundTrips(benchmark::State& state) {
    runThroughDevice(state, hv::ioctl::GetFilterMode, 4, 4, 0);
}
BENCHMARK(BM_ControlRoundTrips)->Iterations(kTransfers)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
