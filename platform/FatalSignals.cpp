#include "platform/FatalSignals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace hv {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr const char* kFatalSignalNames[] = {"SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT"};
constexpr size_t kAltStackSize = 1 << 20; // the crash path's saves may need a deep stack
constexpr size_t kNoAccessPageSize = 4096;

// Atomic because a second installation may change it while another thread crashes.
std::atomic<FatalSignalHandler> g_handler{nullptr};
char* g_altStack = nullptr;

// The address of the fault, known only for signals the kernel raised for a faulting instruction.
uintptr_t faultAddress(const siginfo_t* info) {
    if (!info || info->si_code <= 0)
        return 0;
    return reinterpret_cast<uintptr_t>(info->si_addr);
}

void onFatalSignal(int number, siginfo_t* info, void*) {
    if (const FatalSignalHandler handler = g_handler.load())
        handler(FatalSignal{number, info ? info->si_code : 0, faultAddress(info)});
}

bool installAltStack() {
    if (!g_altStack)
        g_altStack = new char[kAltStackSize];
    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = kAltStackSize;
    return ::sigaltstack(&ss, nullptr) == 0;
}

void setDefaultAction(int number) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(number, &dfl, nullptr);
}

} // namespace

bool installFatalSignalHandler(FatalSignalHandler handler) {
    g_handler.store(handler);
    bool ok = installAltStack();
    struct sigaction sa {};
    sa.sa_sigaction = onFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int number : kFatalSignals)
        sigaddset(&sa.sa_mask, number);
    for (int number : kFatalSignals)
        ok = ::sigaction(number, &sa, nullptr) == 0 && ok;
    return ok;
}

void endWithSignal(int number) {
    setDefaultAction(number);
    ::raise(number);
}

void armEndingAlarm(unsigned seconds) {
    setDefaultAction(SIGALRM);
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    ::alarm(seconds);
}

const char* fatalSignalName(int number) {
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (kFatalSignals[i] == number)
            return kFatalSignalNames[i];
    return "signal";
}

int fatalSignalNumber(std::string_view name) {
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (kFatalSignalNames[i] == name)
            return kFatalSignals[i];
    return 0;
}

void crashNow(int number) {
    if (number == SIGABRT)
        std::abort();
    if (number == SIGSEGV) {
        // A write to a page mapped without access faults like a stray pointer does. A write to
        // address 0 would not reach the handler in a build with the undefined-behaviour checks,
        // which end the process at the null store itself.
        void* page = ::mmap(nullptr, kNoAccessPageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED)
            *static_cast<volatile int*>(page) = 1;
        std::abort(); // no page to be had: the crash still comes
    }
}

} // namespace hv
