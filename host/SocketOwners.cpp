#include "host/SocketOwners.h"

#include "platform/DriveMap.h"
#include "platform/ProcHostServices.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv::host {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::optional<uint32_t> numberOfName(const char* name) {
    uint32_t number = 0;
    const char* end = name + std::strlen(name);
    auto [ptr, ec] = std::from_chars(name, end, number);
    if (ec != std::errc() || ptr != end || ptr == name)
        return std::nullopt;
    return number;
}

std::optional<uint32_t> pidOfName(const char* name) {
    const std::optional<uint32_t> pid = numberOfName(name);
    return pid == 0u ? std::nullopt : pid;
}

std::optional<std::string> readLink(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer));
    if (n <= 0 || size_t(n) >= sizeof(buffer))
        return std::nullopt;
    return std::string(buffer, size_t(n));
}

uint32_t u32At(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

} // namespace

SocketOwners::SocketOwners(std::string procRoot) : m_root(std::move(procRoot)) {}

SocketOwners::~SocketOwners() {
    if (m_connector >= 0)
        close(m_connector);
}

bool SocketOwners::listenToProcesses() {
    m_connector = socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (m_connector < 0)
        return false;
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    self.nl_groups = CN_IDX_PROC;
    // The kernel picks the port ID: several hosts in one process (tests) each get their own.
    self.nl_pid = 0;
    // The subscription message laid out byte by byte: netlink header, connector header, operation.
    constexpr size_t kCnHeader = sizeof(cn_msg);
    constexpr size_t kLength = NLMSG_LENGTH(kCnHeader + sizeof(uint32_t));
    uint8_t message[kLength] = {};
    const uint32_t length = kLength;
    const uint16_t done = NLMSG_DONE;
    std::memcpy(message + offsetof(nlmsghdr, nlmsg_len), &length, 4);
    std::memcpy(message + offsetof(nlmsghdr, nlmsg_type), &done, 2);
    uint8_t* cn = message + NLMSG_HDRLEN;
    const uint32_t idx = CN_IDX_PROC, val = CN_VAL_PROC;
    const uint16_t payload = sizeof(uint32_t);
    const uint32_t listen = PROC_CN_MCAST_LISTEN;
    std::memcpy(cn + offsetof(cn_msg, id) + offsetof(cb_id, idx), &idx, 4);
    std::memcpy(cn + offsetof(cn_msg, id) + offsetof(cb_id, val), &val, 4);
    std::memcpy(cn + offsetof(cn_msg, len), &payload, 2);
    std::memcpy(cn + kCnHeader, &listen, 4);
    if (bind(m_connector, reinterpret_cast<sockaddr*>(&self), sizeof(self)) != 0 ||
        send(m_connector, message, sizeof(message), 0) != ssize_t(sizeof(message))) {
        close(m_connector);
        m_connector = -1;
        return false;
    }
    return true;
}

void SocketOwners::onConnectorReadable() {
    alignas(nlmsghdr) uint8_t buffer[8192];
    for (;;) {
        const ssize_t n = recv(m_connector, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOBUFS) {
            // Events were lost: nothing cached can be trusted any more.
            forget();
            continue;
        }
        if (n <= 0)
            return;
        size_t at = 0;
        while (at + NLMSG_HDRLEN <= size_t(n)) {
            const uint32_t length = u32At(buffer + at + offsetof(nlmsghdr, nlmsg_len));
            if (length < NLMSG_HDRLEN || at + length > size_t(n))
                break;
            const size_t cnAt = at + NLMSG_HDRLEN;
            if (length >= NLMSG_HDRLEN + sizeof(cn_msg))
                handleEvent(buffer + cnAt + sizeof(cn_msg), length - NLMSG_HDRLEN - sizeof(cn_msg));
            at += NLMSG_ALIGN(length);
        }
    }
}

void SocketOwners::handleEvent(const uint8_t* event, size_t size) {
    using EventData = decltype(proc_event::event_data);
    constexpr size_t kData = offsetof(proc_event, event_data);
    if (size < kData + 8)
        return;
    const uint32_t what = u32At(event + offsetof(proc_event, what));
    const uint8_t* data = event + kData;
    switch (what) {
    case proc_event::PROC_EVENT_FORK: {
        if (size < kData + sizeof(EventData::fork_proc_event))
            return;
        const uint32_t childPid = u32At(data + offsetof(EventData::fork_proc_event, child_pid));
        const uint32_t childTgid = u32At(data + offsetof(EventData::fork_proc_event, child_tgid));
        if (childPid == childTgid) {
            drop(childTgid); // a new process, perhaps under the number of one that ended
            noteFresh(childTgid);
        }
        return;
    }
    case proc_event::PROC_EVENT_EXEC: {
        const uint32_t pid = u32At(data + offsetof(EventData::exec_proc_event, process_tgid));
        drop(pid);
        noteFresh(pid);
        return;
    }
    case proc_event::PROC_EVENT_UID:
        // The user the index read for the process is not its user any more.
        drop(u32At(data + offsetof(EventData::id_proc_event, process_tgid)));
        return;
    case proc_event::PROC_EVENT_EXIT: {
        if (size < kData + sizeof(EventData::exit_proc_event))
            return;
        const uint32_t pid = u32At(data + offsetof(EventData::exit_proc_event, process_pid));
        const uint32_t tgid = u32At(data + offsetof(EventData::exit_proc_event, process_tgid));
        if (pid == tgid)
            drop(tgid);
        return;
    }
    default:
        return;
    }
}

void SocketOwners::drop(uint32_t pid) {
    if (auto it = m_socketsOf.find(pid); it != m_socketsOf.end()) {
        for (const auto& [fd, inode] : it->second)
            retire(pid, fd, inode);
        m_socketsOf.erase(it);
    }
    std::erase(m_recent, pid);
    std::erase(m_fresh, pid);
    m_scanned.erase(pid);
    m_userOf.erase(pid);
    m_facts.erase(pid);
}

void SocketOwners::forget() {
    m_owner.clear();
    m_socketsOf.clear();
    m_scanned.clear();
    m_userOf.clear();
    m_recent.clear();
    m_fresh.clear();
    m_facts.clear();
}

std::vector<uint32_t> SocketOwners::processIds() const {
    std::vector<uint32_t> pids;
    DIR* dir = opendir(m_root.c_str());
    if (!dir)
        return pids;
    while (const dirent* entry = readdir(dir))
        if (auto pid = pidOfName(entry->d_name))
            pids.push_back(*pid);
    closedir(dir);
    return pids;
}

std::optional<uint32_t> SocketOwners::userOf(uint32_t pid) const {
    struct stat st {};
    if (stat((m_root + "/" + std::to_string(pid)).c_str(), &st) != 0)
        return std::nullopt;
    return uint32_t(st.st_uid);
}

bool SocketOwners::scan(uint32_t pid, uint64_t wanted) {
    const std::string folder = m_root + "/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    Descriptors& fds = m_socketsOf[pid];
    std::unordered_set<uint32_t> open;
    // Descriptors that held some other file when last read are read last: a program keeps its files
    // and pipes open for long, while its sockets come and go.
    std::vector<uint32_t> files;
    const int dirFd = dirfd(dir);
    auto read = [&](uint32_t fd, const char* name) {
        char link[64];
        const ssize_t n = readlinkat(dirFd, name, link, sizeof(link) - 1);
        if (n <= 0)
            return false;
        const auto inode = parseSocketLink(std::string_view(link, size_t(n)));
        record(pid, fds, fd, inode);
        return inode == wanted;
    };
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        const auto fd = numberOfName(entry->d_name);
        if (!fd)
            continue; // "." and ".."
        open.insert(*fd);
        if (auto known = fds.find(*fd); known != fds.end() && known->second == kNotASocket)
            files.push_back(*fd);
        else if ((found = read(*fd, entry->d_name)))
            break;
    }
    for (size_t i = 0; !found && i < files.size(); ++i)
        found = read(files[i], std::to_string(files[i]).c_str());
    closedir(dir);
    // Only a folder read to its end tells which descriptors are closed.
    if (!found)
        std::erase_if(fds, [&](const auto& entry) {
            if (open.count(entry.first))
                return false;
            retire(pid, entry.first, entry.second);
            return true;
        });
    m_scanned.insert(pid);
    return found;
}

void SocketOwners::record(uint32_t pid, Descriptors& fds, uint32_t fd, std::optional<uint64_t> inode) {
    const uint64_t now = inode.value_or(kNotASocket);
    auto [known, added] = fds.try_emplace(fd, now);
    if (!added && known->second != now) {
        retire(pid, fd, known->second);
        known->second = now;
    }
    if (!inode)
        return;
    // The socket may have lost its entry meanwhile (another holder closed it), so it is noted again
    // even when this descriptor held it before. A socket shared by several processes (a server's
    // workers) goes to the lowest PID read.
    auto [it, first] = m_owner.try_emplace(*inode, Holder{pid, fd});
    if (!first && pid < it->second.pid)
        it->second = {pid, fd};
}

void SocketOwners::retire(uint32_t pid, uint32_t fd, uint64_t inode) {
    if (auto owner = m_owner.find(inode);
        owner != m_owner.end() && owner->second.pid == pid && owner->second.fd == fd)
        m_owner.erase(owner);
}

bool SocketOwners::stillHolds(const Holder& holder, uint64_t inode) const {
    char link[64];
    const std::string path = m_root + "/" + std::to_string(holder.pid) + "/fd/" + std::to_string(holder.fd);
    const ssize_t n = readlink(path.c_str(), link, sizeof(link));
    return n > 0 && parseSocketLink(std::string_view(link, size_t(n))) == inode;
}

void SocketOwners::pruneEnded(const std::vector<uint32_t>& running) {
    const std::unordered_set<uint32_t> alive(running.begin(), running.end());
    std::vector<uint32_t> ended;
    for (const auto& [pid, fds] : m_socketsOf)
        if (!alive.count(pid))
            ended.push_back(pid);
    for (uint32_t pid : ended)
        drop(pid);
}

void SocketOwners::noteFresh(uint32_t pid) {
    // A burst of starts larger than this is found by listing the processes instead.
    if (m_fresh.size() >= kMaxFresh)
        m_fresh.erase(m_fresh.begin());
    m_fresh.push_back(pid);
}

bool SocketOwners::mayBeUsers(uint32_t pid, std::optional<uint32_t> uid) {
    if (!uid)
        return true;
    auto known = m_userOf.find(pid);
    const std::optional<uint32_t> user = known != m_userOf.end() ? known->second : userOf(pid);
    if (user)
        m_userOf[pid] = *user;
    return user == uid;
}

void SocketOwners::noteOwner(uint32_t pid) {
    std::erase(m_recent, pid);
    m_recent.insert(m_recent.begin(), pid);
    if (m_recent.size() > kRecentOwners)
        m_recent.pop_back();
}

std::optional<uint32_t> SocketOwners::found(uint64_t inode, uint64_t& counter) {
    const auto it = m_owner.find(inode);
    if (it == m_owner.end())
        return std::nullopt; // a scan that found the socket has just noted it: not reached
    ++counter;
    noteOwner(it->second.pid);
    return it->second.pid;
}

void SocketOwners::beginQuestion() {
    if (m_connector < 0)
        m_facts.clear();
}

std::optional<uint32_t> SocketOwners::ownerOfPacket(const SocketIdentity& socket, bool outbound) {
    if (outbound && m_cookies)
        if (const std::optional<uint32_t> sender = m_cookies->processOf(socket.cookie))
            if (kill(pid_t(*sender), 0) == 0 || errno == EPERM) {
                ++m_stats.recordedSenders;
                return sender;
            }
    return ownerOf(socket.inode, socket.uid, socket.cookie);
}

std::optional<uint32_t> SocketOwners::ownerOf(uint64_t inode, std::optional<uint32_t> uid, uint64_t cookie) {
    // The index is checked against the descriptor it names: a process that closed the socket, or
    // ended and left its number to another, is not taken for its owner, with or without the
    // process connector's news.
    if (auto it = m_owner.find(inode); it != m_owner.end()) {
        if (stillHolds(it->second, inode)) {
            ++m_stats.indexHits;
            return it->second.pid;
        }
        m_owner.erase(it);
    }
    // The process the kernel saw using the socket is read first; it may have passed the socket on
    // or ended since, which its folder tells.
    if (const std::optional<uint32_t> user = m_cookies ? m_cookies->processOf(cookie) : std::nullopt)
        if (scan(*user, inode))
            return found(inode, m_stats.cookieScans);
    // The cheap candidates next, without listing every process: those started since the last
    // lookup (as the process connector told), newest first, then the latest owners.
    const std::vector<uint32_t> fresh(m_fresh.rbegin(), m_fresh.rend());
    for (uint32_t pid : fresh) {
        std::erase(m_fresh, pid);
        if (mayBeUsers(pid, uid) && scan(pid, inode))
            return found(inode, m_stats.freshScans);
    }
    for (const uint32_t pid : std::vector<uint32_t>(m_recent))
        if (mayBeUsers(pid, uid) && scan(pid, inode))
            return found(inode, m_stats.recentScans);
    std::vector<uint32_t> pids = processIds();
    if (m_connector < 0)
        pruneEnded(pids);
    // Newest first: a socket that is new to the index most likely belongs to a process that is new too.
    std::sort(pids.rbegin(), pids.rend());
    // The user of a process the index holds was read when it was scanned; only new processes are
    // asked for theirs.
    std::vector<uint32_t> usersKnown, others;
    for (uint32_t pid : pids) {
        auto known = m_userOf.find(pid);
        const std::optional<uint32_t> user = known != m_userOf.end() ? known->second : userOf(pid);
        if (user)
            m_userOf[pid] = *user;
        if (!uid || user != uid) {
            others.push_back(pid);
        } else if (m_scanned.count(pid)) {
            usersKnown.push_back(pid);
        } else if (scan(pid, inode)) {
            return found(inode, m_stats.userScans);
        }
    }
    // Of the user's known processes, those that opened sockets lately are read first: a program that
    // opens one connection often opens the next.
    std::vector<uint32_t> order;
    for (uint32_t pid : m_recent)
        if (std::find(usersKnown.begin(), usersKnown.end(), pid) != usersKnown.end())
            order.push_back(pid);
    for (uint32_t pid : usersKnown)
        if (std::find(m_recent.begin(), m_recent.end(), pid) == m_recent.end())
            order.push_back(pid);
    for (uint32_t pid : order)
        if (scan(pid, inode))
            return found(inode, m_stats.userScans);
    for (uint32_t pid : others)
        if (scan(pid, inode))
            return found(inode, m_stats.fullScans);
    ++m_stats.misses;
    return std::nullopt;
}

SocketOwners::ProcessFacts& SocketOwners::facts(uint32_t pid) const {
    return m_facts[pid];
}

std::string SocketOwners::pathOf(uint32_t pid) const {
    if (pid == 0)
        return std::string();
    ProcessFacts& f = facts(pid);
    if (!f.path) {
        std::optional<std::string> exe = readLink(m_root + "/" + std::to_string(pid) + "/exe");
        if (exe && exe->ends_with(kDeletedSuffix))
            exe->resize(exe->size() - kDeletedSuffix.size());
        f.path = exe ? hostToWindowsPath(*exe).value_or(std::string()) : std::string();
    }
    return *f.path;
}

std::optional<uint32_t> SocketOwners::parentOf(uint32_t pid) const {
    if (pid == 0)
        return std::nullopt;
    ProcessFacts& f = facts(pid);
    if (!f.parent) {
        std::ifstream statFile(m_root + "/" + std::to_string(pid) + "/stat");
        std::stringstream text;
        text << statFile.rdbuf();
        const auto stat = parseProcStat(text.str());
        f.parent = stat ? std::optional<uint32_t>(stat->parentPid) : std::nullopt;
    }
    return *f.parent;
}

} // namespace hv::host
