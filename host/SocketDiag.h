#pragma once

// The kernel's socket diagnostics (NETLINK_SOCK_DIAG): the socket a packet belongs to, found by its
// protocol, addresses and ports, with its inode, owning user and cookie. One request and one answer
// per lookup, on a socket kept open.

#include "host/PacketHeaders.h"

#include <cstdint>
#include <optional>

namespace hv::host {

struct SocketIdentity {
    uint64_t inode = 0;
    uint32_t uid = 0;
    uint64_t cookie = 0;
};

class SocketDiag {
public:
    SocketDiag();
    ~SocketDiag();
    SocketDiag(const SocketDiag&) = delete;
    SocketDiag& operator=(const SocketDiag&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The local socket of a TCP or UDP packet; `inbound` says which end is local. Nothing for
    // other protocols, for a packet no socket of this machine owns, and for a socket no process
    // holds (inode 0).
    std::optional<SocketIdentity> find(const PacketHeaders& packet, bool inbound);

private:
    std::optional<SocketIdentity> ask(const PacketHeaders& packet, bool localIsSource);

    int m_fd = -1;
    uint32_t m_sequence = 0;
    // Whether the last UDP answer came for the packet's local end given as the request's source.
    bool m_udpLocalAsSource = true;
};

} // namespace hv::host
