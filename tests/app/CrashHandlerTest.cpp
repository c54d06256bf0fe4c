/*
 * Checks fatal-signal handling by forking a child for each crash, since the process that takes the
 * signal cannot go on to check anything. The child registers its callbacks, installs the handler
 * and faults; the parent drains a pipe until the child's end shuts, reaps it, then reads the wait
 * status and the files left behind. Globals carry the pipe descriptor and the chosen behaviour
 * into the hooks and are set after the fork, so the parent's copies keep their defaults. One test
 * also gives the child a socket as its driver connection, to see which requests the crash path
 * sends.
 */
#include "app/CrashHandler.h"

#include "driver/DriverDevice.h"
#include "platform/Diagnostics.h"
#include "platform/NamedEvent.h"
#include "support/TempDir.h"
#include "support/TextPattern.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv {
namespace {

using test::fitsPattern;

// A file that cannot be opened reads as an empty string, so a missing report shows up as a failed
// search in the caller.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The rest of the line that starts with `label`, without its line break; empty when there is none.
std::string lineAfter(const std::string& text, const std::string& label) {
    // Takes the first occurrence anywhere in the text, so a label has to be distinctive enough not
    // to turn up earlier inside another line.
    size_t at = text.find(label);
    if (at == std::string::npos)
        return {};
    at += label.size();
    size_t end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The hooks are plain functions without arguments, so the descriptor has to reach them through a
// global.
int g_hookFd = -1;

// Stands in for the application's shutdown routine: reports each run through a pipe.
void shutdownHook() {
    const char h = 'h';
    [[maybe_unused]] ssize_t n = ::write(g_hookFd, &h, 1);
}

// Only BadWrite is a real memory fault; the others send the signal from code, which is why they
// have no fault address to report.
enum class Crash { BadWrite, Abort, RaiseBus, RaiseFpe, RaiseIll, RaiseSegv };

[[noreturn]] void crash(Crash how) {
    switch (how) {
    case Crash::BadWrite: {
        // A page that may not be touched: a real fault with a real address.
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile char*>(page) = 1;
        break;
    }
    case Crash::Abort:
        std::abort();
    case Crash::RaiseBus:
        ::raise(SIGBUS);
        // raise() returns if the handler does, and the break then leads to the exit code 99 below.
        break;
    case Crash::RaiseFpe:
        ::raise(SIGFPE);
        break;
    case Crash::RaiseIll:
        ::raise(SIGILL);
        break;
    case Crash::RaiseSegv:
        ::raise(SIGSEGV);
        break;
    }
    ::_exit(99); // only reached when the handler let the process live on
}

struct Outcome {
    int signal = 0;       // the signal the child died of, 0 if it exited
    std::string hookRuns; // what the hook sent
    std::string stderrText;
};

// Runs a child that installs the handler (reports into `dumpFolder`) and crashes as asked.
Outcome runCrashingChild(const std::string& dumpFolder, const std::string& stderrFile, Crash how) {
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and this function
    // returns an Outcome.
    int hookPipe[2];
    EXPECT_EQ(::pipe(hookPipe), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        // No core file: the test only wants to see how the child ended.
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        ::prctl(PR_SET_DUMPABLE, 0);
        // Opened after the fork, so only the child's stderr is redirected. O_TRUNC matters because
        // the cases of one test share this file, and an earlier case's message would otherwise
        // satisfy a later check.
        int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        ::close(hookPipe[0]);
        g_hookFd = hookPipe[1];
        setCrashShutdownHook(shutdownHook);
        // An exit with 98 leaves Outcome::signal at 0, so a handler that could not be installed
        // fails the caller's signal check.
        if (!installCrashHandler(dumpFolder))
            ::_exit(98);
        crash(how);
    }
    ::close(hookPipe[1]);
    Outcome out;
    // The child's end closes when it dies, so reading to the end waits for exactly that.
    char buf[16];
    // End of file comes only once every write end is shut, which is why the parent closed its own
    // copy first. The 30 seconds bound each single wait, not the whole loop.
    for (;;) {
        pollfd p{hookPipe[0], POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1)
            break;
        ssize_t n = ::read(hookPipe[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.hookRuns.append(buf, size_t(n));
    }
    ::close(hookPipe[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status))
        out.signal = WTERMSIG(status);
    // Read only after waitpid, when the child can no longer add to the file.
    out.stderrText = readFile(stderrFile);
    return out;
}

class CrashHandlerTest : public ::testing::Test {
protected:
    // Set up before any fork, so the children inherit it; the trace log is looked for under its
    // data home.
    test::ScopedXdg m_xdg;
    test::TempDir m_dir;
};

TEST_F(CrashHandlerTest, AFatalSignalRunsTheHookWritesTheReportAndEndsTheProcess) {
    const struct {
        Crash how;
        int signal;
        bool faultAddress; // a real fault reports where it happened
    } cases[] = {
        {Crash::BadWrite, SIGSEGV, true}, {Crash::Abort, SIGABRT, false},
        {Crash::RaiseBus, SIGBUS, false}, {Crash::RaiseFpe, SIGFPE, false},
        {Crash::RaiseIll, SIGILL, false}, {Crash::RaiseSegv, SIGSEGV, false},
    };
    // The folder is handed over with its trailing slash, and the report is expected at that string
    // plus "crash.dmp".
    const std::string folder = m_dir.path() + "/";
    const std::string dump = folder + "crash.dmp";
    for (const auto& c : cases) {
        // A previous report, longer than any new one, is replaced rather than overwritten in part.
        std::ofstream(dump) << std::string(100000, 'z');
        Outcome out = runCrashingChild(folder, m_dir.file("stderr.txt"), c.how);
        SCOPED_TRACE(c.signal);
        EXPECT_EQ(out.signal, c.signal);
        EXPECT_EQ(out.hookRuns, "h") << "the shutdown hook runs exactly once";

        std::string report = readFile(dump);
        // A single leftover z counts as the old content, so the new report has to be free of that
        // letter, paths in its backtrace included.
        EXPECT_EQ(report.find('z'), std::string::npos);
        EXPECT_NE(report.find("Signal: " + std::to_string(c.signal) + " ("), std::string::npos) << report;
        const std::string address = lineAfter(report, "Fault address: ");
        ASSERT_TRUE(fitsPattern(address, "0xHHHHHHHHHHHHHHHH")) << report;
        // For a signal sent by raise() or abort(), the address field of the signal information
        // shares its storage with the sender's details, so the report has to show zero instead of
        // what lies there.
        EXPECT_EQ(address != "0x0000000000000000", c.faultAddress) << report;
        const std::string time = lineAfter(report, "Time: ");
        // The pattern is 25 characters long: 10 for the date, 8 for the time, and 7 for the
        // spaces, "UTC" and the bracket. What stands inside the brackets varies, so only the
        // closing one is checked.
        EXPECT_TRUE(fitsPattern(time.substr(0, 25), "####-##-## ##:##:## UTC (")) << report;
        EXPECT_TRUE(time.ends_with(")")) << report;
        size_t trace = report.find("Backtrace:\n");
        ASSERT_NE(trace, std::string::npos) << report;
        // The heading takes 11 characters, so a size above trace + 20 means at least 10 characters
        // of frames after it.
        EXPECT_GT(report.size(), trace + 20) << "at least one frame: " << report;
        EXPECT_NE(report.find("hv_app_tests"), std::string::npos) << report;

        EXPECT_NE(out.stderrText.find(crashMessage(dump)), std::string::npos) << out.stderrText;
    }
}

TEST_F(CrashHandlerTest, WithoutAReportItTracesTheSignalAndStillEnds) {
    const std::string missing = m_dir.path() + "/no/such/folder/";
    Outcome out = runCrashingChild(missing, m_dir.file("stderr.txt"), Crash::BadWrite);
    EXPECT_EQ(out.signal, SIGSEGV);
    EXPECT_EQ(out.hookRuns, "h");
    // A fragment of the crashMessage text: without a report there is no file to point the user to,
    // so the message must not appear.
    EXPECT_EQ(out.stderrText.find("has encountered a problem"), std::string::npos);
    std::string traced = readFile(m_xdg.dataHome() + "/Norvelle/Halvane/trace.log");
    const std::string line = lineAfter(traced, "UnhandledException, ");
    // 0xb is 11, SIGSEGV. The log line ends in a carriage return and a line feed, and lineAfter
    // cuts only at the line feed, so the pattern includes the \r.
    EXPECT_TRUE(fitsPattern(line, "0xb, 0xHHHHHHHHHHHHHHHH\r")) << traced;
}

TEST_F(CrashHandlerTest, WithoutAHookTheReportIsStillWritten) {
    // Cleared in the parent; the child inherits the empty hook through the fork.
    setCrashShutdownHook(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_DUMPABLE, 0);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDERR_FILENO);
        installCrashHandler(m_dir.path() + "/");
        ::raise(SIGILL);
        ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGILL);
    EXPECT_NE(readFile(m_dir.file("crash.dmp")).find("Signal: 4 (SIGILL)"), std::string::npos);
}

// What the saves of the crash path do in the child.
enum class Saves { Return, WaitForALockForever, Crash };
Saves g_saves = Saves::Return;
constexpr char kTestInstance[] = "Global\\{CrashHandlerTestInstance}";

// Stands in for the application's saves: tells whether the instance event was already let go of
// ('f' free, 'H' held), then does what the case asks.
void savesHook() {
    // Opening by name succeeds only while the event still exists, so this one byte records whether
    // the crash path released it before calling the hook.
    const char state = NamedEvent::open(kTestInstance) ? 'H' : 'f';
    [[maybe_unused]] ssize_t n = ::write(g_hookFd, &state, 1);
    if (g_saves == Saves::WaitForALockForever) {
        static std::mutex held;
        held.lock();
        // The mutex is not recursive, so this call never returns and only the watchdog's SIGALRM
        // can end the process.
        held.lock(); // the crashed thread holds it already
    }
    if (g_saves == Saves::Crash)
        std::abort();
}

// Reads every request the device end received, up to the end of the connection.
std::vector<std::pair<uint32_t, uint32_t>> requestsOn(int fd) {
    // Each entry is a request code and its argument, in order of arrival.
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (;;) {
        uint8_t header[kFrameHeaderSize];
        size_t have = 0;
        // A stream socket may deliver a frame in pieces, so header and body are each read until
        // complete. A connection that ends inside a frame drops that frame and returns the ones
        // before it.
        while (have < sizeof header) {
            const ssize_t n = ::read(fd, header + have, sizeof header - have);
            if (n <= 0)
                return seen;
            have += size_t(n);
        }
        // The header holds the request code at offset 0 and the length of the input at offset 4.
        std::vector<uint8_t> input(readU32(header, 4));
        for (size_t got = 0; got < input.size();) {
            const ssize_t n = ::read(fd, input.data() + got, input.size() - got);
            if (n <= 0)
                return seen;
            got += size_t(n);
        }
        // 99 marks an input that is not exactly four bytes long, so it cannot pass for the
        // expected argument 0.
        seen.emplace_back(readU32(header, 0), input.size() == 4 ? readU32(input, 0) : 99);
    }
}

TEST_F(CrashHandlerTest, TheEssentialsComeFirstAndTheWatchdogBoundsTheSaves) {
    const struct {
        const char* name;
        Saves saves;
        int endSignal;
    } cases[] = {
        {"saves that return", Saves::Return, SIGSEGV},
        {"a save that waits for a lock the crashed thread holds", Saves::WaitForALockForever, SIGALRM},
        {"a save that crashes ends the process at once", Saves::Crash, SIGABRT},
    };
    const std::string folder = m_dir.path() + "/";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed for each case, so a report found at the end was written by this child.
        std::filesystem::remove(folder + "crash.dmp");
        int hookPipe[2], device[2];
        ASSERT_EQ(::pipe(hookPipe), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, device), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
            ::prctl(PR_SET_DUMPABLE, 0);
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, STDERR_FILENO);
            ::close(hookPipe[0]);
            ::close(device[0]);
            g_hookFd = hookPipe[1];
            g_saves = c.saves;
            // The parent never runs these lines, so each forked child initialises its own statics.
            // Static storage keeps the pointers given to the handler valid when the crash comes.
            static DriverDevice driver;
            driver.adopt(device[1]);
            static std::unique_ptr<NamedEvent> instance = NamedEvent::create(kTestInstance);
            // Proves that the event can be found by name before the crash; without this, an 'f'
            // from the hook could also mean that it never existed.
            if (!instance || !NamedEvent::open(kTestInstance))
                ::_exit(97);
            setCrashDriverStop(&driver.emergencyStop());
            setCrashInstanceEvent(instance.get());
            setCrashShutdownHook(savesHook);
            if (!installCrashHandler(folder))
                ::_exit(98);
            crash(Crash::BadWrite);
        }
        ::close(hookPipe[1]);
        ::close(device[1]);
        std::string hookSaw;
        char buf[16];
        // In the lock case the pipe stays open until the watchdog ends the child, so the watchdog
        // has to fire within the 30 seconds of one poll for this loop to reach end of file.
        for (;;) {
            pollfd p{hookPipe[0], POLLIN, 0};
            if (::poll(&p, 1, 30000) != 1)
                break;
            ssize_t n = ::read(hookPipe[0], buf, sizeof buf);
            if (n <= 0)
                break;
            hookSaw.append(buf, size_t(n));
        }
        ::close(hookPipe[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.endSignal);
        EXPECT_EQ(hookSaw, "f") << "the saves run once, after the instance event was let go of";
        // The requests wait in the socket buffer after the child's death. With the parent's copy
        // of device[1] closed as well, the read ends instead of blocking.
        const auto seen = requestsOn(device[0]);
        ::close(device[0]);
        // The comparison covers order and number: exactly these two requests, each with argument
        // 0, even when the saves hang or crash afterwards.
        const std::vector<std::pair<uint32_t, uint32_t>> stop{{ioctl::SharePermissions, 0},
                                                              {ioctl::SetFilterMode, 0}};
        EXPECT_EQ(seen, stop);
        // The report names the first crash, 11, even where the process finally died of SIGALRM or
        // SIGABRT, so it was not replaced by the later signal.
        EXPECT_NE(readFile(folder + "crash.dmp").find("Signal: 11 (SIGSEGV)"), std::string::npos);
    }
}

// A place without a signal means SIGSEGV. A signal that is not accepted, such as SIGKILL, gives 0,
// and "saves" must not match the place "save" as a prefix.
TEST(TestCrashHook, NamesAPlaceAndASignal) {
    const struct {
        const char* value;
        int save;
        int sampling;
    } cases[] = {
        {"save", SIGSEGV, 0},
        {"save:SIGABRT", SIGABRT, 0},
        {"sampling:SIGSEGV", 0, SIGSEGV},
        {"save:SIGKILL", 0, 0},
        {"saves", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setenv(kTestCrashEnv, c.value, 1);
        EXPECT_EQ(testCrashSignal("save"), c.save);
        EXPECT_EQ(testCrashSignal("sampling"), c.sampling);
    }
    unsetenv(kTestCrashEnv);
    // The variable being absent is a separate case from its being set to an empty value.
    EXPECT_EQ(testCrashSignal("save"), 0);
}

TEST(CrashMessage, NamesTheReportAndTheSupportAddress) {
    // WithoutAReportItTracesTheSignalAndStillEnds searches for part of this wording; if the text
    // changes, that search has to change too, or it would pass without testing anything.
    EXPECT_EQ(
        crashMessage("/home/u/.local/share/Norvelle/Halvane/crash.dmp"),
        "Halvane has encountered a problem and will be closed. The application's crash dump file is located "
        "here:\n/home/u/.local/share/Norvelle/Halvane/crash.dmp\nTo investigate this issue further, send the "
        "file to support@norvelle.example\n");
}

} // namespace
} // namespace hv
