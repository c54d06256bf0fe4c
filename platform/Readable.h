#pragma once

// Waiting for a descriptor outside the event loop: where start-up must wait and still answer the
// signals that end the program, and on the crash path, whose signal handler may call both waits.

#include <chrono>

namespace hv {

// Waits until `fd` is readable or `bound` has passed, carrying on across interrupted waits. True
// when it is readable; a descriptor of -1 never is, so the call then only waits out `bound`.
bool waitReadable(int fd, std::chrono::milliseconds bound);
// The same for writing.
bool waitWritable(int fd, std::chrono::milliseconds bound);

} // namespace hv
