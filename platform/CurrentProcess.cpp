/*
 * Asks the kernel for process, thread and real user IDs as unsigned 32-bit values.
 */
#include "platform/CurrentProcess.h"

#include <unistd.h>

namespace hv {

uint32_t currentProcessId() {
    return uint32_t(::getpid());
}

uint32_t currentThreadId() {
    return uint32_t(::gettid());
}

uint32_t currentUserId() {
    return uint32_t(::getuid());
}

} // namespace hv
