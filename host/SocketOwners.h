#pragma once

// Which process holds a socket, by the socket's inode: an index from inode to process ID that the
// process connector (NETLINK_CONNECTOR, cn_proc) keeps current with every fork, exec and exit, and
// the process facts the decisions ask for (image path, parent), cached the same way. A socket the
// index does not hold is looked for in the descriptor folders (/proc/PID/fd), first of the new or
// changed processes of the socket's user, then of the user's other processes, newest first, and
// only then of every process. Where the kernel recorded which process last used the socket (see
// SocketCookies), that process's folder is read first of all. A folder is read only until the socket is
// found, the descriptors that held other files last time at the end: a program's files stay open while its
// sockets come and go. Each descriptor read replaces what the index held for that descriptor, and a folder
// read to its end also lets go of the descriptors that are closed.

#include "filterdriver/ProcessLookup.h"
#include "host/SocketCookies.h"
#include "host/SocketDiag.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace hv::host {

struct OwnerStats {
    uint64_t indexHits = 0;
    uint64_t recordedSenders = 0; // outbound packets whose sender the kernel recorded
    uint64_t cookieScans = 0;     // lookups settled in the process the kernel recorded for the socket
    uint64_t freshScans = 0;      // lookups settled among the processes started since the last one
    uint64_t recentScans = 0;     // lookups settled among the latest owners
    uint64_t userScans = 0;       // lookups settled among the socket user's processes
    uint64_t fullScans = 0;       // lookups that had to read every process
    uint64_t misses = 0;
};

// How many of the latest owners are read first when a known process may have opened a new socket.
constexpr size_t kRecentOwners = 8;
// How many started processes the index keeps to read first.
constexpr size_t kMaxFresh = 256;

class SocketOwners : public filterdriver::ProcessLookup {
public:
    explicit SocketOwners(std::string procRoot = "/proc");
    ~SocketOwners() override;
    SocketOwners(const SocketOwners&) = delete;
    SocketOwners& operator=(const SocketOwners&) = delete;

    // Subscribes to the process connector; false when the kernel refuses (no privilege, no
    // connector, a network namespace other than the first). Without it the index still holds, as
    // each entry is checked against its descriptor when used, but the image paths are read anew
    // for every packet.
    bool listenToProcesses();
    int connectorFd() const { return m_connector; }
    // Reads the process events waiting on the connector.
    void onConnectorReadable();

    // Starts one packet's or one request's questions. Without the process connector the facts read
    // for the last one are let go: the process may have run another program since.
    void beginQuestion();
    // The kernel's record of the processes that used each socket, asked before any folder is read.
    void useSocketCookies(const SocketCookies* cookies) { m_cookies = cookies; }
    bool recordsSocketCookies() const { return m_cookies && m_cookies->attached(); }
    // The process a packet of the socket belongs to. An outbound packet is its recorded process's
    // while that process lives: the connect or send that made the packet ran the recording program
    // in the sending process, even where several processes hold the socket. Otherwise the process
    // holding the socket.
    std::optional<uint32_t> ownerOfPacket(const SocketIdentity& socket, bool outbound);
    // The process holding the socket; `uid` is the socket's user and `cookie` its cookie (0 when
    // unknown), as the kernel reports them.
    std::optional<uint32_t> ownerOf(uint64_t inode, std::optional<uint32_t> uid, uint64_t cookie = 0);
    // Forgets every cached fact, as the first lookup after start finds things.
    void forget();

    std::string pathOf(uint32_t pid) const override;
    std::optional<uint32_t> parentOf(uint32_t pid) const override;

    const OwnerStats& stats() const { return m_stats; }

private:
    struct Holder {
        uint32_t pid = 0;
        uint32_t fd = 0; // the descriptor the socket was found at
    };
    // Each fact is read when first asked for.
    struct ProcessFacts {
        std::optional<std::string> path;
        std::optional<std::optional<uint32_t>> parent;
    };

    // What the index read at each descriptor of one process: a socket's inode, or kNotASocket.
    using Descriptors = std::unordered_map<uint32_t, uint64_t>;
    static constexpr uint64_t kNotASocket = 0; // no socket has inode 0

    std::vector<uint32_t> processIds() const;
    std::optional<uint32_t> userOf(uint32_t pid) const;
    // Reads the process's descriptors into the index, up to `inode`; true when it is among them.
    bool scan(uint32_t pid, uint64_t inode);
    // Notes what one descriptor holds now: a socket's inode, or nothing for any other file.
    void record(uint32_t pid, Descriptors& fds, uint32_t fd, std::optional<uint64_t> inode);
    void retire(uint32_t pid, uint32_t fd, uint64_t inode);
    void drop(uint32_t pid);
    bool stillHolds(const Holder& holder, uint64_t inode) const;
    // Without the process connector, the index forgets the processes that are gone when it lists them.
    void pruneEnded(const std::vector<uint32_t>& running);
    void noteOwner(uint32_t pid);
    void noteFresh(uint32_t pid);
    // False when the process is known to be another user's than `uid`.
    bool mayBeUsers(uint32_t pid, std::optional<uint32_t> uid);
    std::optional<uint32_t> found(uint64_t inode, uint64_t& counter);
    void handleEvent(const uint8_t* event, size_t size);
    ProcessFacts& facts(uint32_t pid) const;

    std::string m_root;
    int m_connector = -1;
    const SocketCookies* m_cookies = nullptr;
    std::unordered_map<uint64_t, Holder> m_owner;
    std::vector<uint32_t> m_recent; // the processes that owned the latest sockets found, latest first
    std::vector<uint32_t> m_fresh;  // processes started or changed since they were last read, in order
    std::unordered_map<uint32_t, Descriptors> m_socketsOf;
    std::unordered_set<uint32_t> m_scanned;          // processes whose descriptors the index holds
    std::unordered_map<uint32_t, uint32_t> m_userOf; // the user of each process seen, while it lives
    // Kept while the process connector reports every exec and exit; without it, for one question.
    mutable std::unordered_map<uint32_t, ProcessFacts> m_facts;
    OwnerStats m_stats;
};

} // namespace hv::host
