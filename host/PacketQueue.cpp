#include "host/PacketQueue.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <sys/socket.h>

namespace hv::host {

namespace {

// Packets the kernel keeps for us before it drops new ones: far more than the new connections a
// desktop opens while one is being decided.
constexpr uint32_t kQueueLength = 4096;
constexpr size_t kBufferSize = 256 * 1024;
// The whole packet, up to the most the kernel copies (0xFFFF). An IPv6 packet's extension headers
// may fill all of it before its transport header (any user can set a 2 KiB routing header on a
// socket), and a packet whose ports could not be read cannot be judged by its program's rules. Only
// the first packet of each connection comes here, so the copies cost per connection.
constexpr uint32_t kCopyBytes = 0xFFFF;
constexpr int kMaxBatch = 256;

} // namespace

PacketQueue::~PacketQueue() {
    if (m_queue)
        nfq_destroy_queue(m_queue);
    if (m_handle)
        nfq_close(m_handle);
}

std::string PacketQueue::open(uint16_t number) {
    m_handle = nfq_open();
    if (!m_handle)
        return std::string("cannot open the netfilter queue: ") + std::strerror(errno);
    m_queue = nfq_create_queue(m_handle, number, &PacketQueue::onPacket, this);
    if (!m_queue)
        return "cannot bind netfilter queue " + std::to_string(number) + ": " + std::strerror(errno);
    if (nfq_set_mode(m_queue, NFQNL_COPY_PACKET, kCopyBytes) < 0)
        return "cannot set the netfilter queue's copy mode";
    nfq_set_queue_maxlen(m_queue, kQueueLength);
    m_fd = nfq_fd(m_handle);
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    m_buffer.resize(kBufferSize);
    return {};
}

void PacketQueue::receive(const std::function<void(QueuedPacket&&)>& handler) {
    m_handler = &handler;
    // A bounded batch, so that a flood of packets never keeps the controller's requests waiting.
    for (int batch = 0; batch < kMaxBatch; ++batch) {
        const ssize_t n = recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
        if (n < 0 && (errno == EINTR || errno == ENOBUFS))
            continue; // ENOBUFS: the kernel dropped messages; those packets get their verdict by it
        if (n <= 0)
            break;
        nfq_handle_packet(m_handle, m_buffer.data(), int(n));
    }
    m_handler = nullptr;
}

int PacketQueue::onPacket(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* context) {
    auto* self = static_cast<PacketQueue*>(context);
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (!header || !self->m_handler)
        return 0;
    QueuedPacket packet;
    packet.id = ntohl(header->packet_id);
    packet.inbound = header->hook == NF_INET_LOCAL_IN;
    unsigned char* payload = nullptr;
    const int length = nfq_get_payload(data, &payload);
    if (length > 0)
        packet.bytes.assign(payload, payload + length);
    (*self->m_handler)(std::move(packet));
    return 0;
}

void PacketQueue::verdict(uint32_t id, bool accept) {
    nfq_set_verdict(m_queue, id, accept ? NF_ACCEPT : NF_DROP, 0, nullptr);
}

} // namespace hv::host
