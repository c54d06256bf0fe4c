#include "app/CrashHandler.h"

#include "platform/CrashReport.h"
#include "platform/CurrentProcess.h"
#include "platform/Diagnostics.h"
#include "platform/FatalSignals.h"
#include "platform/ModulePath.h"
#include "platform/StringTable.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <thread>

namespace hv {

namespace {

constexpr uint32_t kCrashMessageId = 1420;

// How long a crash on a second thread waits for the first one's essentials before it ends the process.
constexpr int kEssentialsWaitMs = 1000;

// Everything the handler reads is prepared at installation, because a signal handler must not
// allocate: the process may have crashed inside the allocator.
std::atomic<CrashHook> g_hook{nullptr};
std::atomic<EmergencyStop*> g_driverStop{nullptr};
std::atomic<NamedEvent*> g_instanceEvent{nullptr};
std::atomic<bool> g_hookRan{false};
std::atomic<int> g_depth{0};
std::atomic<uint32_t> g_crashThread{0};
std::atomic<bool> g_essentialsDone{false};
char g_dumpPath[4096];
char g_executable[4096];
std::string g_message;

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
    std::string_view text() const { return {m_buf, m_len}; }

private:
    char m_buf[1024];
    size_t m_len = 0;
};

// The UTC date and time of a Unix time. The calendar types are plain arithmetic, free of the locale
// and time zone locks of the C library.
void appendUtc(SafeText& t, int64_t secs) {
    using namespace std::chrono;
    const sys_seconds when{seconds{secs}};
    const sys_days day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{when - day};
    t.num(uint64_t(int(date.year())), 4).add("-").num(unsigned(date.month()), 2).add("-");
    t.num(unsigned(date.day()), 2).add(" ");
    t.num(uint64_t(time.hours().count()), 2)
        .add(":")
        .num(uint64_t(time.minutes().count()), 2)
        .add(":")
        .num(uint64_t(time.seconds().count()), 2);
    t.add(" UTC");
}

bool reportCrash(const FatalSignal& signal) {
    SafeText head;
    head.add("Halvane 6.0 crash report\n");
    head.add("Signal: ")
        .num(uint64_t(signal.number))
        .add(" (")
        .add(fatalSignalName(signal.number))
        .add(")\n");
    head.add("Code: ").snum(signal.code).add("\n");
    head.add("Fault address: ").hex(signal.faultAddress).add("\n");
    const std::time_t now = std::time(nullptr);
    head.add("Time: ");
    appendUtc(head, int64_t(now));
    head.add(" (").num(uint64_t(now)).add(")\n");
    head.add("Process: ").num(currentProcessId()).add("\n");
    head.add("Executable: ").add(g_executable).add("\n");
    head.add("Backtrace:\n");
    return writeCrashReport(g_dumpPath, head.text());
}

// A crash of another thread lets the first crash finish its essentials, within a bound; a crash
// inside the crash path itself (a save that crashes) ends the process at once. The sleep is a bare
// nanosleep, which a signal handler may call.
void endSecondCrash(int number) {
    if (g_crashThread.load() != currentThreadId()) {
        for (int waited = 0; !g_essentialsDone.load() && waited < kEssentialsWaitMs; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    endWithSignal(number);
}

// The steps that must happen whatever state the process is in: async-signal-safe only.
bool runEssentials(const FatalSignal& signal) {
    if (EmergencyStop* stop = g_driverStop.load())
        stop->send();
    const bool reported = reportCrash(signal);
    if (NamedEvent* instance = g_instanceEvent.load())
        instance->abandon();
    if (reported)
        writeStandardError(g_message);
    g_essentialsDone.store(true);
    return reported;
}

void onFatalSignal(const FatalSignal& signal) {
    if (g_depth.fetch_add(1) > 0) {
        endSecondCrash(signal.number);
        return;
    }
    g_crashThread.store(currentThreadId());
    const bool reported = runEssentials(signal);
    // The saves take locks the crashed thread may hold: SIGALRM at its default action bounds them.
    armEndingAlarm(kCrashWatchdogSeconds);
    CrashHook hook = g_hook.load();
    if (hook && !g_hookRan.exchange(true))
        hook();
    // The trace takes locks and allocates: it comes after the essentials, under the watchdog.
    if (!reported)
        trace("UnhandledException, 0x%x, 0x%016" PRIXPTR, unsigned(signal.number), signal.faultAddress);
    endWithSignal(signal.number);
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
    if (signal != "SIGSEGV" && signal != "SIGABRT")
        return 0;
    return fatalSignalNumber(signal);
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
    prepareBacktrace();
    return installFatalSignalHandler(onFatalSignal);
}

} // namespace hv
