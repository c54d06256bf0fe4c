#pragma once

// Who this process is: its process ID, the calling thread's ID and its user. Each may be asked from a
// signal handler.

#include <cstdint>

namespace hv {

uint32_t currentProcessId();
uint32_t currentThreadId();
uint32_t currentUserId(); // the real user ID

} // namespace hv
