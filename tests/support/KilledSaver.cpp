#include "support/KilledSaver.h"

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv::test {
namespace {

[[noreturn]] void saveForever(const std::function<bool(uint32_t)>& save, int fd) {
    for (uint32_t generation = 1;; ++generation) {
        if (!save(generation))
            _exit(3);
        if (write(fd, &generation, sizeof generation) != sizeof generation)
            _exit(4);
    }
}

// The last of `rounds` reports, or 0 when they do not come within a generous bound.
uint32_t awaitRounds(int fd, int rounds) {
    uint32_t last = 0;
    for (int i = 0; i < rounds; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 60'000) != 1 || read(fd, &last, sizeof last) != sizeof last)
            return 0;
    }
    return last;
}

} // namespace

KillOutcome killSaverAfter(int rounds, const std::function<bool(uint32_t generation)>& save) {
    KillOutcome outcome;
    int fds[2];
    if (pipe(fds) != 0)
        return outcome;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return outcome;
    }
    if (child == 0) {
        close(fds[0]);
        saveForever(save, fds[1]);
    }
    close(fds[1]);
    outcome.lastReported = awaitRounds(fds[0], rounds);
    kill(child, SIGKILL);
    waitpid(child, &outcome.status, 0);
    // Reports written after the ones awaited are still in the pipe; the child is gone, so reading
    // ends at end of file.
    for (uint32_t later = 0; read(fds[0], &later, sizeof later) == sizeof later;)
        outcome.lastReported = later;
    close(fds[0]);
    outcome.killed = WIFSIGNALED(outcome.status);
    return outcome;
}

} // namespace hv::test
