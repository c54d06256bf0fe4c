#include "host/SocketDiag.h"

#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace hv::host {

namespace {

// An answer the kernel owes us arrives at once; this bounds a wait on a kernel that does not
// answer at all.
constexpr int kAnswerTimeoutMs = 200;

constexpr size_t kRequestSize = NLMSG_LENGTH(sizeof(inet_diag_req_v2));

void putU16(uint8_t* at, uint16_t v) {
    std::memcpy(at, &v, 2);
}
void putU32(uint8_t* at, uint32_t v) {
    std::memcpy(at, &v, 4);
}
uint16_t getU16(const uint8_t* at) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}
uint32_t getU32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

} // namespace

SocketDiag::SocketDiag() {
    m_fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (m_fd < 0)
        return;
    timeval timeout{0, kAnswerTimeoutMs * 1000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

SocketDiag::~SocketDiag() {
    if (m_fd >= 0)
        close(m_fd);
}

std::optional<SocketIdentity> SocketDiag::find(const PacketHeaders& packet, bool inbound) {
    if (m_fd < 0 || (packet.protocol != IPPROTO_TCP && packet.protocol != IPPROTO_UDP))
        return std::nullopt;
    // The kernel's TCP lookup reads the request's source as the local end; its UDP lookup has read it
    // as the remote end in some versions. For UDP the order that answered last is asked first, and
    // the other next: one round trip per lookup once the kernel's order is known.
    const bool udp = packet.protocol == IPPROTO_UDP;
    const bool localAsSource = udp ? m_udpLocalAsSource : true;
    const bool localIsPacketSource = !inbound;
    if (auto found = ask(packet, localAsSource == localIsPacketSource))
        return found;
    auto found = ask(packet, localAsSource != localIsPacketSource);
    if (found && udp)
        m_udpLocalAsSource = !localAsSource;
    return found;
}

std::optional<SocketIdentity> SocketDiag::ask(const PacketHeaders& packet, bool packetSourceFirst) {
    // The request is laid out byte by byte: netlink header, then inet_diag_req_v2.
    uint8_t request[kRequestSize] = {};
    const uint32_t sequence = ++m_sequence;
    putU32(request + offsetof(nlmsghdr, nlmsg_len), kRequestSize);
    putU16(request + offsetof(nlmsghdr, nlmsg_type), SOCK_DIAG_BY_FAMILY);
    putU16(request + offsetof(nlmsghdr, nlmsg_flags), NLM_F_REQUEST);
    putU32(request + offsetof(nlmsghdr, nlmsg_seq), sequence);
    uint8_t* req = request + NLMSG_HDRLEN;
    req[offsetof(inet_diag_req_v2, sdiag_family)] = packet.ipv6 ? AF_INET6 : AF_INET;
    req[offsetof(inet_diag_req_v2, sdiag_protocol)] = packet.protocol;
    putU32(req + offsetof(inet_diag_req_v2, idiag_states), 0xFFFFFFFFu);
    uint8_t* id = req + offsetof(inet_diag_req_v2, id);
    const auto& first = packetSourceFirst ? packet.src : packet.dst;
    const auto& second = packetSourceFirst ? packet.dst : packet.src;
    const uint16_t firstPort = packetSourceFirst ? packet.srcPort : packet.dstPort;
    const uint16_t secondPort = packetSourceFirst ? packet.dstPort : packet.srcPort;
    const size_t addressSize = packet.ipv6 ? 16 : 4;
    putU16(id + offsetof(inet_diag_sockid, idiag_sport), htons(firstPort));
    putU16(id + offsetof(inet_diag_sockid, idiag_dport), htons(secondPort));
    std::memcpy(id + offsetof(inet_diag_sockid, idiag_src), first.data(), addressSize);
    std::memcpy(id + offsetof(inet_diag_sockid, idiag_dst), second.data(), addressSize);
    putU32(id + offsetof(inet_diag_sockid, idiag_cookie), INET_DIAG_NOCOOKIE);
    putU32(id + offsetof(inet_diag_sockid, idiag_cookie) + 4, INET_DIAG_NOCOOKIE);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(m_fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return std::nullopt;
    alignas(nlmsghdr) uint8_t answer[8192];
    for (;;) {
        const ssize_t n = recv(m_fd, answer, sizeof(answer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < ssize_t(NLMSG_HDRLEN))
            return std::nullopt;
        const uint32_t length = getU32(answer + offsetof(nlmsghdr, nlmsg_len));
        const uint16_t type = getU16(answer + offsetof(nlmsghdr, nlmsg_type));
        const uint32_t seq = getU32(answer + offsetof(nlmsghdr, nlmsg_seq));
        if (seq != sequence)
            continue; // the late answer of an earlier request that timed out
        if (type != SOCK_DIAG_BY_FAMILY || length > size_t(n) || length < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;
        const uint8_t* msg = answer + NLMSG_HDRLEN;
        SocketIdentity identity;
        identity.inode = getU32(msg + offsetof(inet_diag_msg, idiag_inode));
        identity.uid = getU32(msg + offsetof(inet_diag_msg, idiag_uid));
        const uint8_t* cookie = msg + offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_cookie);
        identity.cookie = uint64_t(getU32(cookie)) | uint64_t(getU32(cookie + 4)) << 32;
        if (identity.inode == 0)
            return std::nullopt;
        return identity;
    }
}

} // namespace hv::host
