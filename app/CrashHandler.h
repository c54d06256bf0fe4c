#pragma once

// What happens when the program crashes. A fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// runs the registered shutdown hook once, so that the driver is left allowing all traffic and the
// settings are saved; writes a text crash report "crash.dmp" (signal, fault address, time, backtrace)
// into the data folder, replacing the previous one; tells the user where it is; and then ends the
// process with the same signal, so that whoever started it sees how it ended.
//
// The hook runs inside the signal handler, in a process that is already broken: it is a best effort,
// as everything after it is. The handler runs on an alternate stack, so that a stack overflow of the
// thread that installed it is reported too.

#include "settings/SupportAddress.h"

#include <string>

namespace hv {

using CrashHook = void (*)();

// Sets the hook run first on a crash (null for none). The application registers its shutdown routine.
void setCrashShutdownHook(CrashHook hook);

// Installs the handlers and gives the calling thread its alternate signal stack. The crash report is
// written to `folder` + "crash.dmp" (`folder` ends with a slash; the data folder when empty). May be
// called again to change the folder. False when the handlers could not be installed.
bool installCrashHandler(const std::string& folder = std::string());

// Message 1420 with the report's path filled in, followed by the support address.
std::string crashMessage(const std::string& dumpPath);

} // namespace hv
