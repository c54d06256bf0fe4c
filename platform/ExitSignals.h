#pragma once

// The signals that ask the program to end, taken from a descriptor instead of in a signal handler, so
// that the shutdown runs on the event loop's thread: SIGTERM and SIGINT ask for the ordinary end,
// SIGHUP, sent when the desktop session ends, for the end-of-session path.

#include <vector>

namespace hv {

enum class ExitRequest {
    End,        // SIGTERM, SIGINT
    EndSession, // SIGHUP
};

// Blocks the three signals for the calling thread and every thread it starts afterwards, and gives a
// descriptor (close-on-exec, non-blocking) that polls readable while one of them is pending; -1 when
// no such descriptor can be made.
int blockExitSignals();

// Takes the signals pending on that descriptor, in the order they came.
std::vector<ExitRequest> takeExitRequests(int fd);

} // namespace hv
