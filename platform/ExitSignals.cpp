/*
 * Blocks three termination signals so that they stay pending, and drains them through a signalfd
 * as exit requests.
 */
#include "platform/ExitSignals.h"

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace hv {

int blockExitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

std::vector<ExitRequest> takeExitRequests(int fd) {
    std::vector<ExitRequest> requests;
    signalfd_siginfo info;
    // The descriptor is non-blocking, so read fails once nothing is pending, ending the loop.
    while (read(fd, &info, sizeof info) == ssize_t(sizeof info))
        requests.push_back(info.ssi_signo == SIGHUP ? ExitRequest::EndSession : ExitRequest::End);
    return requests;
}

} // namespace hv
