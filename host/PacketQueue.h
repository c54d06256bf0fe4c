#pragma once

// The kernel's netfilter queue through libnetfilter_queue: the packets the host's chain sends to it,
// each waiting in the kernel until it gets its verdict. A verdict may come later than the packet's
// arrival (a packet held while a table push runs); the kernel keeps it queued until then.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct nfq_handle;
struct nfq_q_handle;
struct nfgenmsg;
struct nfq_data;

namespace hv::host {

struct QueuedPacket {
    uint32_t id = 0;
    bool inbound = false;
    std::vector<uint8_t> bytes; // from the IP header on
};

class PacketQueue {
public:
    PacketQueue() = default;
    ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Binds queue `number`; an error text when the kernel refuses (no privilege, no NFQUEUE
    // support, the queue taken by another program).
    std::string open(uint16_t number);
    int fd() const { return m_fd; }
    // Reads every packet waiting and hands each to `handler`.
    void receive(const std::function<void(QueuedPacket&&)>& handler);
    void verdict(uint32_t id, bool accept);

private:
    static int onPacket(nfq_q_handle* queue, nfgenmsg* message, nfq_data* data, void* self);

    nfq_handle* m_handle = nullptr;
    nfq_q_handle* m_queue = nullptr;
    int m_fd = -1;
    const std::function<void(QueuedPacket&&)>* m_handler = nullptr;
    std::vector<char> m_buffer;
};

} // namespace hv::host
