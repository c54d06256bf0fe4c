#include "platform/NamedEvent.h"

#include "platform/AsciiCase.h"
#include "platform/Environment.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {

namespace {

// Stems stay well below the 255-byte file name limit once the suffixes are added.
constexpr size_t kMaxStem = 200;

bool keptAsIs(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '{' || c == '}';
}

// The folder holds the events of this user only: it is made 0700, and one that belongs to someone
// else or is a symbolic link (a fallback folder under a shared temporary directory could be planted)
// is refused.
std::optional<std::string> eventDirectory() {
    std::string dir = runtimeDirectory();
    if (!ensureDirectory(dir, 0700))
        return std::nullopt;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return std::nullopt;
    return dir;
}

// Closes a descriptor and releases every lock taken through it.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void closeFd(std::atomic<int>& fd) {
    const int old = fd.exchange(-1);
    if (old >= 0)
        ::close(old);
}

// Serialises creating, opening and removing events of this user, so that the test "does anyone
// hold this event" and the action that follows it happen as one step.
class GuardLock {
public:
    explicit GuardLock(const std::string& dir) {
        m_fd = ::open((dir + "/events.guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0)
            closeFd(m_fd);
    }
    ~GuardLock() { closeFd(m_fd); }
    GuardLock(const GuardLock&) = delete;
    GuardLock& operator=(const GuardLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// True when some open descriptor other than `lock` holds a lock on the lock file.
bool heldByOthers(int lock) {
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
        flock(lock, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

std::string lockPath(const std::string& dir, const std::string& stem) {
    return dir + "/" + stem + ".lock";
}
std::string fifoPath(const std::string& dir, const std::string& stem) {
    return dir + "/" + stem + ".fifo";
}

// A fresh, empty FIFO in place of whatever a dead holder may have left behind.
bool makeFifo(const std::string& path) {
    ::unlink(path.c_str());
    return mkfifo(path.c_str(), 0600) == 0;
}

// Opening for reading and writing never blocks and keeps the FIFO from ever reporting end of file.
int openFifo(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::optional<std::string> namedEventStem(std::string_view name) {
    if (startsWithIgnoreCase(name, "global\\"))
        name.remove_prefix(7);
    else if (startsWithIgnoreCase(name, "local\\"))
        name.remove_prefix(6);
    if (name.empty())
        return std::nullopt;
    static const char hex[] = "0123456789ABCDEF";
    std::string stem = "ev-";
    for (char c : name) {
        if (keptAsIs(c)) {
            stem += c;
        } else {
            stem += '%';
            stem += hex[uint8_t(c) >> 4];
            stem += hex[uint8_t(c) & 15];
        }
    }
    if (stem.size() > kMaxStem)
        return std::nullopt;
    return stem;
}

NamedEvent::NamedEvent(std::string stem, int lock, int fifo)
    : m_stem(std::move(stem)), m_lock(lock), m_fifo(fifo) {}

NamedEvent::~NamedEvent() {
    closeFd(m_fifo);
    int lock = m_lock.exchange(-1);
    if (lock < 0)
        return; // abandoned
    auto dir = eventDirectory();
    if (!dir) {
        closeFd(lock);
        return;
    }
    GuardLock guard(*dir);
    flock(lock, LOCK_UN);
    if (guard.held() && !heldByOthers(lock)) {
        ::unlink(fifoPath(*dir, m_stem).c_str());
        ::unlink(lockPath(*dir, m_stem).c_str());
    }
    closeFd(lock);
}

void NamedEvent::abandon() {
    closeFd(m_fifo);
    closeFd(m_lock);
}

std::unique_ptr<NamedEvent> NamedEvent::create(std::string_view name, bool* alreadyExisted) {
    auto stem = namedEventStem(name);
    auto dir = eventDirectory();
    if (!stem || !dir)
        return nullptr;
    GuardLock guard(*dir);
    if (!guard.held())
        return nullptr;
    int lock = ::open(lockPath(*dir, *stem).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return nullptr;
    const bool existed = heldByOthers(lock);
    int fifo = -1;
    if (flock(lock, LOCK_SH | LOCK_NB) == 0 && (existed || makeFifo(fifoPath(*dir, *stem))))
        fifo = openFifo(fifoPath(*dir, *stem));
    if (fifo < 0) {
        ::close(lock);
        return nullptr;
    }
    if (alreadyExisted)
        *alreadyExisted = existed;
    return std::unique_ptr<NamedEvent>(new NamedEvent(*stem, lock, fifo));
}

std::unique_ptr<NamedEvent> NamedEvent::open(std::string_view name) {
    auto stem = namedEventStem(name);
    auto dir = eventDirectory();
    if (!stem || !dir)
        return nullptr;
    GuardLock guard(*dir);
    if (!guard.held())
        return nullptr;
    int lock = ::open(lockPath(*dir, *stem).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (lock < 0)
        return nullptr;
    int fifo = -1;
    if (heldByOthers(lock) && flock(lock, LOCK_SH | LOCK_NB) == 0)
        fifo = openFifo(fifoPath(*dir, *stem));
    if (fifo < 0) {
        ::close(lock);
        return nullptr;
    }
    return std::unique_ptr<NamedEvent>(new NamedEvent(*stem, lock, fifo));
}

void NamedEvent::set() {
    const char one = 1;
    // A full FIFO (EAGAIN) means the event is already signalled, which is all a set must achieve.
    [[maybe_unused]] ssize_t n = ::write(m_fifo.load(), &one, 1);
}

bool NamedEvent::consume() {
    char buf[256];
    bool signalled = false;
    for (;;) {
        ssize_t n = ::read(m_fifo.load(), buf, sizeof buf);
        if (n > 0) {
            signalled = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return signalled;
    }
}

bool NamedEvent::wait(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    pollfd p{m_fifo.load(), POLLIN, 0};
    for (;;) {
        int left = -1;
        if (timeoutMs >= 0) {
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = ms > 0 ? int(ms) : 0;
        }
        int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        // Another holder may have taken the signal between the poll and the read.
        if (consume())
            return true;
        if (left == 0)
            return false;
    }
}

bool setNamedEvent(std::string_view name) {
    auto event = NamedEvent::open(name);
    if (!event)
        return false;
    event->set();
    return true;
}

} // namespace hv
