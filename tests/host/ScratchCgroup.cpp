/*
 * Makes a cgroup folder for a test and takes it down again. The constructor finds the version 2
 * mount, notes the cgroup the process came from and makes the folder; on failure m_folder stays
 * empty, which enter() and the destructor take as nothing to do. Teardown keeps an order, because
 * the kernel refuses to remove a cgroup that still holds processes: leave it, kill the rest, wait
 * until it is empty, then remove it.
 */
#include "ScratchCgroup.h"

#include "host/SocketCookies.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv::host::test {

namespace {

// Together with the process id this keeps folder names apart when one process makes several
// cgroups.
std::atomic<int> g_made{0};

// The text goes out in a single write, as a control file takes each write as one command. Without
// O_CREAT a missing file is a failure.
bool writeText(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

// Reading again from offset 0 gets the current state and also arms the next poll() on this
// descriptor. A failed read counts as empty, which ends the destructor's wait.
bool populated(int eventsFd) {
    char text[256];
    const ssize_t n = pread(eventsFd, text, sizeof(text) - 1, 0);
    if (n <= 0)
        return false;
    text[n] = 0;
    return std::strstr(text, "populated 1") != nullptr;
}

// The calling process's cgroup in the version 2 hierarchy ("0::/PATH" in /proc/self/cgroup).
std::string ownCgroup(const std::string& root) {
    std::ifstream file("/proc/self/cgroup");
    // In the root cgroup the line is just "0::/", 4 characters, and `root` is returned without a
    // trailing slash; "0::/a" gives `root` + "/a".
    for (std::string line; std::getline(file, line);)
        if (line.rfind("0::", 0) == 0)
            return root + (line.size() > 4 ? line.substr(3) : std::string());
    return root;
}

} // namespace

ScratchCgroup::ScratchCgroup() {
    const std::string root = cgroup2Mount();
    if (root.empty()) {
        m_error = "no cgroup version 2 hierarchy is mounted";
        return;
    }
    m_origin = ownCgroup(root);
    const std::string folder =
        root + "/halvane-test-" + std::to_string(getpid()) + "-" + std::to_string(g_made++);
    if (mkdir(folder.c_str(), 0755) != 0) {
        m_error = "cannot make " + folder + ": " + std::strerror(errno);
        return;
    }
    m_folder = folder;
}

ScratchCgroup::~ScratchCgroup() {
    if (m_folder.empty())
        return;
    // A process that entered the cgroup itself goes back where it came from before the rest end.
    if (m_entered)
        writeText(m_origin + "/cgroup.procs", std::to_string(getpid()));
    // Whatever a scenario left running ends with the cgroup; the kernel says when it is empty.
    const int events = open((m_folder + "/cgroup.events").c_str(), O_RDONLY | O_CLOEXEC);
    if (events >= 0 && populated(events)) {
        writeText(m_folder + "/cgroup.kill", "1");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (populated(events) && std::chrono::steady_clock::now() < deadline) {
            // The kernel signals a change of cgroup.events as POLLPRI; the one-second limit lets
            // the deadline be checked even if no signal comes.
            pollfd p{events, POLLPRI, 0};
            poll(&p, 1, 1000);
        }
    }
    if (events >= 0)
        close(events);
    rmdir(m_folder.c_str());
}

bool ScratchCgroup::enter(pid_t pid) {
    const bool entered =
        !m_folder.empty() && writeText(m_folder + "/cgroup.procs", std::to_string(pid == 0 ? getpid() : pid));
    // Once set, this stays set: a later move of another process, or a failed one, must not cancel
    // the way back.
    m_entered = m_entered || (entered && (pid == 0 || pid == getpid()));
    return entered;
}

} // namespace hv::host::test
