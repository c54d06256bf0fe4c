/*
 * Waits on one descriptor with poll against a single fixed deadline, so an interrupted wait does
 * not start the bound afresh.
 */
#include "platform/Readable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>

namespace hv {

namespace {

bool waitFor(int fd, short events, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        // Rounding up keeps the last fraction of a millisecond from becoming a zero timeout that
        // gives up early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, int(std::clamp<long long>(left, 0, INT_MAX)));
        // A hang-up or error alone also wakes poll, and counts as not ready.
        if (r > 0)
            return (p.revents & events) != 0;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

bool waitReadable(int fd, std::chrono::milliseconds bound) {
    return waitFor(fd, POLLIN, bound);
}

bool waitWritable(int fd, std::chrono::milliseconds bound) {
    return waitFor(fd, POLLOUT, bound);
}

} // namespace hv
