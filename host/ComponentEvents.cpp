/*
 * Forks a child that creates the named events under the user's identity and then sleeps, so that
 * they stay held for as long as it lives. The caller keeps the returned pid and passes it to
 * releaseComponentEvents().
 */
#include "host/ComponentEvents.h"

#include "platform/NamedEvent.h"
#include "settings/ProductEvents.h"

#include <csignal>
#include <cstdlib>
#include <grp.h>
#include <linux/close_range.h>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace hv::host {

namespace {

constexpr std::string_view kFolderName = "/halvane";

[[noreturn]] void holdAsUser(uid_t user, gid_t group, const std::string& userRuntime, pid_t host) {
    // The holder ends with the host, however the host ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the host died before prctl took effect, no death signal will come; the changed parent pid
    // reveals it.
    if (getppid() != host)
        _exit(0);
    // Nothing of the host's (its queue, its sockets) stays open in the holder.
    close_range(3, ~0u, 0);
    // Handlers set by the host survive the fork; SIGTERM must end the holder, or the release would
    // wait forever.
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        signal(s, SIG_DFL);
    // Groups go first, since after setuid the process may no longer change them.
    if (geteuid() == 0 && user != 0 &&
        (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0))
        _exit(1);
    setenv("XDG_RUNTIME_DIR", userRuntime.c_str(), 1);
    std::vector<std::unique_ptr<NamedEvent>> held;
    for (const char* name : {kExitEventName, kFilteringOnEventName, kFilteringOffEventName,
                             kSessionEndEventName, kStartedEventName})
        if (auto event = NamedEvent::create(name))
            held.push_back(std::move(event));
    for (;;)
        pause();
}

} // namespace

pid_t holdComponentEvents(uid_t user, gid_t group, const std::string& runtimeDir) {
    if (!runtimeDir.ends_with(kFolderName))
        return -1;
    // "/run/user/1000/halvane" becomes "/run/user/1000".
    const std::string userRuntime = runtimeDir.substr(0, runtimeDir.size() - kFolderName.size());
    // Taken before the fork, so the child can compare it with its parent.
    const pid_t host = getpid();
    const pid_t child = fork();
    if (child == 0)
        holdAsUser(user, group, userRuntime, host);
    return child;
}

void releaseComponentEvents(pid_t holder) {
    // kill() with 0 or -1 would signal a whole group or every process it may reach.
    if (holder <= 0)
        return;
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
}

} // namespace hv::host
