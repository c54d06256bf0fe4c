#pragma once

// The signals of a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), caught by one handler that runs
// on an alternate stack, so that a stack overflow of the thread that installed it is caught too.
// Everything here but the installation may be called from that handler.

#include <cstdint>
#include <string_view>

namespace hv {

struct FatalSignal {
    int number = 0;
    int code = 0;               // si_code: 0 or below when a process sent the signal
    uintptr_t faultAddress = 0; // known only for a signal the kernel raised for a faulting instruction
};

using FatalSignalHandler = void (*)(const FatalSignal&);

// Installs `handler` for the fatal signals, every one of them blocked while it runs, and gives the
// calling thread its alternate stack. False when the stack or a handler could not be installed.
bool installFatalSignalHandler(FatalSignalHandler handler);

// Ends the process with `number` at its default action. Within the handler the signal is blocked, so
// it comes as the handler returns; a faulting instruction would fault again then anyway.
void endWithSignal(int number);

// Arms a watchdog that ends the process with SIGALRM at its default action after `seconds`, whatever
// the calling thread had blocked.
void armEndingAlarm(unsigned seconds);

// "SIGSEGV" and the like for the fatal signals, "signal" for any other.
const char* fatalSignalName(int number);
// The number of a fatal signal by that name; 0 for any other name.
int fatalSignalNumber(std::string_view name);

// Crashes the calling thread: SIGSEGV through a real invalid write, SIGABRT through abort(). Nothing
// for any other signal.
void crashNow(int number);

} // namespace hv
