#include "app/CrashHandler.h"

#include "platform/Diagnostics.h"
#include "platform/ModulePath.h"
#include "platform/StringTable.h"

#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {

namespace {

constexpr uint32_t kCrashMessageId = 1420;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackSize = 1 << 20; // the hook saves settings and may need a deep stack
constexpr int kMaxFrames = 64;
// How long a crash on a second thread waits for the first one's essentials before it ends the process.
constexpr int kEssentialsWaitMs = 1000;

// Everything the handler reads is prepared at installation, because a signal handler must not
// allocate: the process may have crashed inside the allocator.
std::atomic<CrashHook> g_hook{nullptr};
std::atomic<EmergencyStop*> g_driverStop{nullptr};
std::atomic<NamedEvent*> g_instanceEvent{nullptr};
std::atomic<bool> g_hookRan{false};
std::atomic<int> g_depth{0};
std::atomic<pid_t> g_crashThread{0};
std::atomic<bool> g_essentialsDone{false};
constexpr size_t kNoAccessPageSize = 4096;
char g_dumpPath[4096];
char g_executable[4096];
std::string g_message;
char* g_altStack = nullptr;

// A fixed buffer that formats text without allocating or calling anything unsafe in a handler.
class SafeText {
public:
    SafeText& add(const char* s) {
        while (*s && m_len < sizeof m_buf)
            m_buf[m_len++] = *s++;
        return *this;
    }
    SafeText& num(uint64_t v, int minDigits = 1) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        while (n < minDigits && n < 24)
            digits[n++] = '0';
        while (n > 0 && m_len < sizeof m_buf)
            m_buf[m_len++] = digits[--n];
        return *this;
    }
    SafeText& snum(int64_t v) {
        if (v < 0)
            add("-");
        return num(v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v));
    }
    SafeText& hex(uint64_t v) {
        add("0x");
        for (int shift = 60; shift >= 0; shift -= 4)
            if (m_len < sizeof m_buf)
                m_buf[m_len++] = "0123456789ABCDEF"[(v >> shift) & 15];
        return *this;
    }
    bool writeTo(int fd) const {
        size_t done = 0;
        while (done < m_len) {
            ssize_t n = ::write(fd, m_buf + done, m_len - done);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

private:
    char m_buf[1024];
    size_t m_len = 0;
};

const char* signalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// A UTC calendar date from a day count, without the locale and time zone locks of the C library.
void appendUtc(SafeText& t, int64_t secs) {
    int64_t days = secs / 86400, rem = secs % 86400;
    // Howard Hinnant's civil-from-days.
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = yoe + era * 400 + (m <= 2);
    t.num(uint64_t(y), 4).add("-").num(uint64_t(m), 2).add("-").num(uint64_t(d), 2).add(" ");
    t.num(uint64_t(rem / 3600), 2)
        .add(":")
        .num(uint64_t(rem / 60 % 60), 2)
        .add(":")
        .num(uint64_t(rem % 60), 2);
    t.add(" UTC");
}

bool writeCrashReport(int sig, const siginfo_t* info, uintptr_t address) {
    int fd = ::open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // A report an earlier version left readable to others is the user's alone from now on; fchmod
    // may be called from a signal handler.
    ::fchmod(fd, 0600);
    SafeText head;
    head.add("Halvane 6.0 crash report\n");
    head.add("Signal: ").num(uint64_t(sig)).add(" (").add(signalName(sig)).add(")\n");
    head.add("Code: ").snum(info ? info->si_code : 0).add("\n");
    head.add("Fault address: ").hex(address).add("\n");
    time_t now = ::time(nullptr);
    head.add("Time: ");
    appendUtc(head, int64_t(now));
    head.add(" (").num(uint64_t(now)).add(")\n");
    head.add("Process: ").num(uint64_t(::getpid())).add("\n");
    head.add("Executable: ").add(g_executable).add("\n");
    head.add("Backtrace:\n");
    bool ok = head.writeTo(fd);
    void* frames[kMaxFrames];
    int n = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, n, fd);
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// The address of the fault, known only for signals the kernel raised for a faulting instruction.
uintptr_t faultAddress(const siginfo_t* info) {
    if (!info || info->si_code <= 0)
        return 0;
    return reinterpret_cast<uintptr_t>(info->si_addr);
}

void endWithSignal(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // The signal is blocked while its handler runs, so it is delivered, with its default action, as
    // the handler returns; a faulting instruction would fault again then anyway.
    ::raise(sig);
}

// A crash of another thread lets the first crash finish its essentials, within a bound; a crash
// inside the crash path itself (a save that crashes) ends the process at once.
void endSecondCrash(int sig) {
    if (g_crashThread.load() != ::gettid()) {
        for (int waited = 0; !g_essentialsDone.load() && waited < kEssentialsWaitMs; ++waited) {
            timespec t{0, 1000000};
            ::nanosleep(&t, nullptr);
        }
    }
    endWithSignal(sig);
}

// The steps that must happen whatever state the process is in: async-signal-safe only.
bool runEssentials(int sig, const siginfo_t* info, uintptr_t address) {
    if (EmergencyStop* stop = g_driverStop.load())
        stop->send();
    const bool reported = writeCrashReport(sig, info, address);
    if (NamedEvent* instance = g_instanceEvent.load())
        instance->abandon();
    if (reported) {
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, g_message.data(), g_message.size());
    }
    g_essentialsDone.store(true);
    return reported;
}

// SIGALRM at its default action ends the process; this thread must be able to receive it, whatever
// the thread had blocked.
void armWatchdog() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGALRM, &dfl, nullptr);
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    ::alarm(kCrashWatchdogSeconds);
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
    if (g_depth.fetch_add(1) > 0) {
        endSecondCrash(sig);
        return;
    }
    g_crashThread.store(::gettid());
    const uintptr_t address = faultAddress(info);
    const bool reported = runEssentials(sig, info, address);
    armWatchdog();
    CrashHook hook = g_hook.load();
    if (hook && !g_hookRan.exchange(true))
        hook();
    // The trace takes locks and allocates: it comes after the essentials, under the watchdog.
    if (!reported)
        trace("UnhandledException, 0x%x, 0x%016" PRIXPTR, unsigned(sig), address);
    endWithSignal(sig);
}

bool installAltStack() {
    if (!g_altStack)
        g_altStack = new char[kAltStackSize];
    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = kAltStackSize;
    return ::sigaltstack(&ss, nullptr) == 0;
}

void copyInto(char (&dst)[4096], const std::string& src) {
    std::snprintf(dst, sizeof dst, "%s", src.c_str());
}

} // namespace

void setCrashShutdownHook(CrashHook hook) {
    g_hook.store(hook);
}

void setCrashDriverStop(EmergencyStop* stop) {
    g_driverStop.store(stop);
}

void setCrashInstanceEvent(NamedEvent* event) {
    g_instanceEvent.store(event);
}

int testCrashSignal(std::string_view place) {
    const char* value = std::getenv(kTestCrashEnv);
    if (!value)
        return 0;
    std::string_view text(value);
    const size_t colon = text.find(':');
    if (text.substr(0, colon) != place)
        return 0;
    const std::string_view signal = colon == std::string_view::npos ? "SIGSEGV" : text.substr(colon + 1);
    if (signal == "SIGSEGV")
        return SIGSEGV;
    if (signal == "SIGABRT")
        return SIGABRT;
    return 0;
}

void crashNow(int signal) {
    if (signal == SIGABRT)
        std::abort();
    if (signal == SIGSEGV) {
        // A write to a page mapped without access faults like a stray pointer does. A write to
        // address 0 would not reach the handler in a build with the undefined-behaviour checks,
        // which end the process at the null store itself.
        void* page = ::mmap(nullptr, kNoAccessPageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED)
            *static_cast<volatile int*>(page) = 1;
        std::abort(); // no page to be had: the crash still comes

    }
}

void crashIfTestAsks(std::string_view place) {
    if (const int signal = testCrashSignal(place))
        crashNow(signal);
}

std::string crashMessage(const std::string& dumpPath) {
    return formatString(kCrashMessageId, {dumpPath}) + kSupportAddress + "\n";
}

bool installCrashHandler(const std::string& folder) {
    const std::string dump = (folder.empty() ? dataFolder() : folder) + "crash.dmp";
    copyInto(g_dumpPath, dump);
    copyInto(g_executable, modulePath());
    g_message = crashMessage(dump);
    // The first backtrace loads the unwinder, which allocates: do it now rather than in the handler.
    void* frame[1];
    ::backtrace(frame, 1);

    bool ok = installAltStack();
    struct sigaction sa {};
    sa.sa_sigaction = onFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals)
        sigaddset(&sa.sa_mask, sig);
    for (int sig : kFatalSignals)
        ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;
    return ok;
}

} // namespace hv
