#pragma once

// What happens when the program crashes. A fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// runs in two stages, in a process that is already broken and whose other threads run on.
//
// First the essentials, whether or not a shutdown is already under way, with async-signal-safe steps
// only, from what was prepared beforehand: the driver is told to withdraw the permission block and to
// allow all traffic (EmergencyStop); a text crash report "crash.dmp" (signal, fault address, time,
// backtrace) is written into the data folder, replacing the previous one; the single-instance event is
// let go, so that a new start is not taken for a second instance; and the user is told where the
// report is.
//
// Then the registered shutdown hook, once: the saves of the shutdown routine. They take locks the
// crashed thread may hold, so a watchdog is armed before them (alarm(2), SIGALRM at its default
// action): a save that waits too long ends the process within two seconds. A crash inside the saves
// ends the process at once. Otherwise the process ends with the signal it crashed with, so that
// whoever started it sees how it ended.
//
// The handler runs on an alternate stack, so that a stack overflow of the thread that installed it
// is reported too.

#include "driver/EmergencyStop.h"
#include "platform/NamedEvent.h"
#include "settings/SupportAddress.h"

#include <string>
#include <string_view>

namespace hv {

using CrashHook = void (*)();

// How long the saves of the crash path may take before the watchdog ends the process.
inline constexpr unsigned kCrashWatchdogSeconds = 2;

// Sets the hook run after the essentials (null for none). The application registers its saves.
void setCrashShutdownHook(CrashHook hook);
// The device whose emergency stop the essentials send (null for none).
void setCrashDriverStop(EmergencyStop* stop);
// The single-instance event the essentials let go of (null for none).
void setCrashInstanceEvent(NamedEvent* event);

// Installs the handlers and gives the calling thread its alternate signal stack. The crash report is
// written to `folder` + "crash.dmp" (`folder` ends with a slash; the data folder when empty). May be
// called again to change the folder. False when the handlers could not be installed.
bool installCrashHandler(const std::string& folder = std::string());

// Message 1420 with the report's path filled in, followed by the support address.
std::string crashMessage(const std::string& dumpPath);

// Test hook, for the end-to-end tests of the crash path only: the environment variable
// HALVANE_TEST_CRASH_IN=PLACE[:SIGNAL] makes the program crash at the named place, with SIGSEGV (a
// real invalid write, the default) or SIGABRT (abort()). The places are "save" (inside the saves of
// the shutdown routine) and "sampling" (the sampling thread, while it holds the check list's lock).
inline constexpr char kTestCrashEnv[] = "HALVANE_TEST_CRASH_IN";
// The signal the variable asks for at `place`; 0 when it is unset or names another place. crashNow
// (platform/FatalSignals.h) crashes with it.
int testCrashSignal(std::string_view place);
// Crashes when the variable names `place`.
void crashIfTestAsks(std::string_view place);

} // namespace hv
