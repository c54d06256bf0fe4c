#include "platform/Readable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>

namespace hv {

bool waitReadable(int fd, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(std::clamp<long long>(left, 0, INT_MAX)));
        if (r > 0)
            return (p.revents & POLLIN) != 0;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

} // namespace hv
