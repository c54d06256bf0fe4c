// The controller's crash path against the simulated host, both as real processes: whatever the
// controller was doing when a fatal signal came, it ends promptly, by a signal, with the driver in
// mode 0 and the permission block withdrawn, a crash report written and the single-instance event
// let go, so that the next start runs normally.

#include "sim/ControllerFixture.h"

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace hv {
namespace {

using test::ChildProcess;
using test::runProgram;

const std::string kUserKey = "HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0";

// Sets an environment variable for the children started while it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_saved = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_saved)
            setenv(m_name, m_saved->c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_saved;
};

// When the fatal signal comes.
enum class Moment {
    StartUp,      // sent while start-up is still pushing tables and running its passes
    AlertPending, // sent as the notification that raises an application alert is handled
    SamplingLock, // the sampling thread crashes while it holds the check list's lock (test hook)
    Shutdown,     // a save of the normal shutdown crashes (test hook)
};

struct CrashCase {
    const char* name;
    Moment moment;
    int signal;
    // Whether the watchdog may end the process (SIGALRM) instead of the crash's own signal: a save
    // then waits for a lock the crashed thread holds.
    bool watchdogMayEnd;
};

const CrashCase kCases[] = {
    // A signal sent from outside lands on any thread, perhaps one holding a lock a save needs (the
    // sampling thread inside a pass, say): the watchdog may end those.
    {"StartUpSegv", Moment::StartUp, SIGSEGV, true},
    {"StartUpAbrt", Moment::StartUp, SIGABRT, true},
    {"AlertPendingSegv", Moment::AlertPending, SIGSEGV, true},
    {"AlertPendingAbrt", Moment::AlertPending, SIGABRT, true},
    // Once start-up is over the crash path saves the baselines, and that save waits for the lock
    // the crashed sampling thread holds until the watchdog ends the process. A first pass that
    // crashes during start-up ends with its own signal: nothing is saved then.
    {"SamplingLockSegv", Moment::SamplingLock, SIGSEGV, true},
    {"SamplingLockAbrt", Moment::SamplingLock, SIGABRT, true},
    // A crash during the shutdown's own saves runs no saves again: it ends with its own signal.
    {"ShutdownSegv", Moment::Shutdown, SIGSEGV, false},
    {"ShutdownAbrt", Moment::Shutdown, SIGABRT, false},
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

std::string signalName(int signal) {
    return signal == SIGABRT ? "SIGABRT" : "SIGSEGV";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CrashPath : public test::ControllerFixture, public ::testing::WithParamInterface<CrashCase> {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        // A machine past its training that filters: unknown traffic raises an alert, and mode 2
        // stands out from the mode 0 the crash path must leave.
        const std::string monthAgo = std::to_string(std::time(nullptr) - 30 * 86400);
        setGeneralDword("Firewall Status", 2);
        setGeneralDword("QuarantineTrainingFrom", uint32_t(std::stoul(monthAgo)));
        startSim("process 1500 600 \"C:\\Apps\\first.exe\"\n");
    }

    // Brings the controller to the moment of the case and crashes it there.
    void crashAt(ChildProcess& controller, const CrashCase& c) {
        switch (c.moment) {
        case Moment::StartUp:
            ASSERT_TRUE(controller.waitForOutput("reading notifications")) << controller.output();
            controller.signal(c.signal);
            break;
        case Moment::AlertPending:
            ASSERT_TRUE(controller.waitForOutput("started:")) << controller.output();
            ASSERT_EQ(dumpInMode(2)["mode"], 2);
            ASSERT_EQ(runProgram(test::kSimProgram,
                                 {"inject", "packet 1500 tcp out 192.168.0.1:50000 198.51.100.7:443 syn"})
                          .exitCode,
                      0);
            ASSERT_TRUE(controller.waitForOutput("PID 1500\n", std::chrono::seconds(60)))
                << controller.output();
            controller.signal(c.signal);
            break;
        case Moment::SamplingLock:
            break; // the first sampling pass crashes by itself
        case Moment::Shutdown:
            ASSERT_TRUE(controller.waitForOutput("started:")) << controller.output();
            controller.signal(SIGTERM);
            break;
        }
    }

    std::string crashReport() const { return readFile(m_xdg.dataHome() + "/Norvelle/Halvane/crash.dmp"); }
};

TEST_P(CrashPath, EndsBySignalWithTheDriverAllowingAllAReportAndAFreeInstanceName) {
    const CrashCase& c = GetParam();
    {
        ScopedEnv pass("HALVANE_PERF_PASS_MS", "100");
        std::optional<ScopedEnv> hook;
        if (c.moment == Moment::SamplingLock)
            hook.emplace("HALVANE_TEST_CRASH_IN", "sampling:" + signalName(c.signal));
        if (c.moment == Moment::Shutdown)
            hook.emplace("HALVANE_TEST_CRASH_IN", "save:" + signalName(c.signal));

        ChildProcess controller(test::kControllerProgram, {"--headless"});
        ASSERT_TRUE(controller.started());
        crashAt(controller, c);
        if (HasFatalFailure())
            return;
        // The user is told once the essentials are done, and by then the instance name is free,
        // even while the saves may still be running.
        ASSERT_TRUE(controller.waitForOutput("has encountered a problem", std::chrono::seconds(20)))
            << controller.output();
        EXPECT_FALSE(NamedEvent::open(kInstanceEventName)) << "the instance event is still held";

        const std::optional<int> code = controller.waitExit(std::chrono::seconds(20));
        ASSERT_TRUE(code.has_value()) << "the crash path hung:\n" << controller.output();
        // A save that meets state another thread was still changing may also crash (a fault, or
        // the allocator's own abort on a heap the race damaged), which ends the process at once with
        // that crash's signal; the essentials are done by then.
        const bool watchdogOrSecondCrash =
            *code == 128 + SIGALRM || *code == 128 + SIGSEGV || *code == 128 + SIGABRT || *code == 128 + SIGBUS;
        if (c.watchdogMayEnd && watchdogOrSecondCrash)
            SUCCEED() << "ended by the watchdog or a crash inside the saves";
        else
            EXPECT_EQ(*code, 128 + c.signal) << controller.output();
    }

    const nlohmann::json state = dump();
    EXPECT_EQ(state["mode"], 0);
    EXPECT_TRUE(state["permission_block"].is_null()) << state["permission_block"].dump();
    const std::string report = crashReport();
    EXPECT_NE(report.find("Signal: " + std::to_string(c.signal) + " ("), std::string::npos) << report;

    // The next start is not taken for a second instance: it starts, filters and ends as usual.
    ChildProcess again(test::kControllerProgram, {"--headless"});
    ASSERT_TRUE(again.waitForOutput("started: filter mode 2", std::chrono::seconds(60))) << again.output();
    EXPECT_EQ(dumpInMode(2)["mode"], 2);
    again.signal(SIGTERM);
    EXPECT_EQ(again.waitExit(), 0) << again.output();
    EXPECT_EQ(dump()["mode"], 0);
}

INSTANTIATE_TEST_SUITE_P(Moments, CrashPath, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

} // namespace
} // namespace hv
