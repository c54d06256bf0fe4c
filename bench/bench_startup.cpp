// Start-up of the controller.
//
// BM_StartupToFirstRead/N: `halvane --headless` started as its own process against a running
// halvane-sim, timed from the start until it reports its first notification read, on a settings
// store holding a rule base of N applications (1,000 and 20,000) and a full permission table (2,048
// entries in each list), every executable present on drive C:. The controller is then ended with
// SIGTERM, untimed. x_open_and_read: against opening the same settings store and reading every value
// of the product's key once; the larger rule base must stay within the smaller one's multiple, which
// x_smaller_ratio gives as a fraction (at most 1) when both ran in the same run.

#include "driver/DeviceControl.h"
#include "inspection/Permissions.h"
#include "platform/DriveMap.h"
#include "platform/NamedEvent.h"
#include "platform/Registry.h"
#include "rules/RuleBaseStore.h"
#include "settings/ProductEvents.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kRulesPerApp = 10;
constexpr size_t kPermissionEntries = 2048;
constexpr int kBaselineRounds = 5;
// Generous: a start on a rule base of 20,000 applications takes tens of seconds on a loaded machine.
constexpr int kOutputBoundMs = 300000;
constexpr char kProductKey[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0";
constexpr int64_t kSmallerRuleBase = 1000;

namespace fs = std::filesystem;

class NullDriver : public hv::DeviceControl {
public:
    std::optional<hv::ReplyFrame> call(uint32_t, std::span<const uint8_t>, uint32_t capacity, int) override {
        hv::ReplyFrame reply;
        reply.output.assign(std::min<uint32_t>(capacity, 4), 0);
        return reply;
    }
};

std::string binDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

// A child program with its output on a pipe.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_out = fds[0];
    }
    ~Child() {
        stop(SIGKILL);
        if (m_out >= 0)
            close(m_out);
    }

    // Reads until the output holds `text`; false when the child ends or the bound passes first.
    bool waitFor(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOutputBoundMs);
        while (m_output.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                return false;
            char buf[4096];
            const ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0)
                return false;
            m_output.append(buf, size_t(n));
        }
        return true;
    }

    void stop(int signo) {
        if (m_pid <= 0)
            return;
        kill(m_pid, signo);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    const std::string& output() const { return m_output; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_output;
};

// Scratch XDG folders and drive C:, so that nothing reaches the user's files.
class Scratch {
public:
    Scratch() {
        m_root = (fs::temp_directory_path() / ("hv-bench-startup-" + std::to_string(getpid()))).string();
        for (const char* sub : {"config", "data", "cache", "runtime", "drive_c"})
            fs::create_directories(m_root + "/" + sub);
        fs::permissions(m_root + "/runtime", fs::perms::owner_all);
        setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (m_root + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_root + "/runtime").c_str(), 1);
        setenv("HALVANE_DRIVE_C", (m_root + "/drive_c").c_str(), 1);
        hv::resetDriveMap();
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    std::string registryDir() const { return m_root + "/config/halvane"; }

    // Writes a small executable on drive C: and returns its Windows path.
    std::string putFile(const std::string& relative) const {
        const fs::path path = fs::path(m_root) / "drive_c" / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "MZ";
        std::string windows = "C:\\" + relative;
        for (char& c : windows)
            if (c == '/')
                c = '\\';
        return windows;
    }

private:
    std::string m_root;
};

void fillRuleBase(const Scratch& scratch, hv::CHVApps& apps, int count) {
    for (int a = 0; a < count; ++a) {
        hv::CHVApp app;
        app.m_path =
            scratch.putFile("Program Files/Vendor" + std::to_string(a) + "/app" + std::to_string(a) + ".exe");
        for (int r = 0; r < kRulesPerApp; ++r) {
            hv::CHVAppResource rule;
            rule.m_protocol = r % 2 ? 6 : 17;
            rule.m_flags = hv::RF_ALLOW | hv::RF_OUTBOUND | hv::RF_LEVEL_LOW | hv::RF_LEVEL_MEDIUM;
            rule.m_remotePortLow = rule.m_remotePortHigh = uint16_t(80 + r);
            rule.m_localPortHigh = 65535;
            app.AddRuleCopy(rule);
        }
        apps.AddAppCopy(app);
    }
}

void fillPermissions(const Scratch& scratch, hv::Registry& reg, const hv::CHVApps& apps) {
    NullDriver driver;
    hv::ParentDecisions parents;
    hv::PermissionSources sources;
    sources.apps = &apps;
    sources.parents = &parents;
    sources.iniPath = "/nonexistent/dhv.ini";
    hv::CPermissionTable table(reg, driver, sources);
    table.CreatePermissionBlock();
    for (size_t i = 0; table.Block() && table.Block()->monitorCount() < kPermissionEntries; ++i) {
        const std::string path =
            scratch.putFile("Tools/Set" + std::to_string(i / 100) + "/tool" + std::to_string(i) + ".exe");
        table.SetPermission(path, uint32_t(i % 20), uint8_t(i % 2));
        table.SetExecFlag(path, hv::kExecAllowed);
    }
    table.SavePermissions(true);
}

// Every value under the key and its subkeys, read once.
size_t readTree(hv::Registry& reg, const std::string& key) {
    size_t bytes = 0;
    std::string name;
    hv::RegValue value;
    for (uint32_t i = 0; reg.enumValue(hv::RegRoot::CurrentUser, key, i, name, &value) == hv::RegStatus::Ok;
         ++i)
        bytes += value.data.size();
    for (uint32_t i = 0; reg.enumSubKey(hv::RegRoot::CurrentUser, key, i, name) == hv::RegStatus::Ok; ++i)
        bytes += readTree(reg, key + "\\" + name);
    return bytes;
}

double openAndRead(const std::string& dir) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBaselineRounds; ++i) {
        auto reg = hv::openSqliteRegistry(dir);
        benchmark::DoNotOptimize(readTree(*reg, kProductKey));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kBaselineRounds;
}

// One controller from its start to its first notification read; false when it never got there.
bool startOnce(double& seconds, std::string& output) {
    const auto start = std::chrono::steady_clock::now();
    Child controller(binDir() + "/halvane", {"--headless"});
    const bool read = controller.waitFor("reading notifications");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    controller.stop(SIGTERM);
    output = controller.output();
    return read;
}

void BM_StartupToFirstRead(benchmark::State& state) {
    Scratch scratch;
    {
        auto reg = hv::openSqliteRegistry(scratch.registryDir());
        hv::CHVApps apps;
        fillRuleBase(scratch, apps, int(state.range(0)));
        hv::SaveRuleBase(*reg, apps);
        fillPermissions(scratch, *reg, apps);
    }
    // The benchmark plays the product's other component, so start-up does not wait for it.
    auto exitEvent = hv::NamedEvent::create(hv::kExitEventName);
    Child sim(binDir() + "/halvane-sim", {});
    if (!sim.waitFor("serving in")) {
        state.SkipWithError(("halvane-sim did not start: " + sim.output()).c_str());
        return;
    }
    double seconds = 0;
    std::string output;
    // The first start records the files' identities; every later one finds them in place.
    if (!startOnce(seconds, output)) {
        state.SkipWithError(("the controller never read a notification: " + output).c_str());
        return;
    }
    const double baseline = openAndRead(scratch.registryDir());
    double spent = 0;
    for (auto _ : state) {
        if (!startOnce(seconds, output)) {
            state.SkipWithError(("the controller never read a notification: " + output).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        spent += seconds;
    }
    sim.stop(SIGTERM);
    const double ratio = spent / double(state.iterations()) / baseline;
    state.counters["x_open_and_read"] = ratio;
    // The smaller rule base runs first; a larger one is held to its multiple.
    static double smallerRatio = 0;
    if (state.range(0) == kSmallerRuleBase)
        smallerRatio = ratio;
    else if (smallerRatio > 0)
        state.counters["x_smaller_ratio"] = ratio / smallerRatio;
}

} // namespace

BENCHMARK(BM_StartupToFirstRead)
    ->Arg(kSmallerRuleBase)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK_MAIN();
