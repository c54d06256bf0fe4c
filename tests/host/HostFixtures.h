#pragma once

// Packets and sockets for the host's tests: raw IPv4 packets as the netfilter queue hands them over,
// and the loopback sockets of this test process whose owner the host must find.

#include "host/MachineHost.h"
#include "host/PacketHeaders.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace hv::host::test {

struct Endpoint {
    uint32_t address = 0; // host byte order
    uint16_t port = 0;
};

inline std::vector<uint8_t> tcpPacket(Endpoint src, Endpoint dst, uint8_t flags = 0x02,
                                      uint8_t protocol = 6) {
    std::vector<uint8_t> b(40, 0);
    b[0] = 0x45;
    b[9] = protocol;
    for (int i = 0; i < 4; ++i) {
        b[12 + i] = uint8_t(src.address >> (24 - 8 * i));
        b[16 + i] = uint8_t(dst.address >> (24 - 8 * i));
    }
    b[20] = uint8_t(src.port >> 8), b[21] = uint8_t(src.port);
    b[22] = uint8_t(dst.port >> 8), b[23] = uint8_t(dst.port);
    b[32] = 0x50;
    b[33] = flags;
    return b;
}

inline Endpoint localEnd(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

// A TCP listener on 127.0.0.1 and a client connected to it, both of this process.
struct LoopbackPair {
    int listener = -1, client = -1, server = -1;
    LoopbackPair() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(listener, 4);
        const Endpoint l = localEnd(listener);
        a.sin_port = htons(l.port);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0)
            server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~LoopbackPair() {
        for (int fd : {listener, client, server})
            if (fd >= 0)
                close(fd);
    }
};

class RecordingVerdicts : public VerdictSink {
public:
    void verdict(uint32_t id, bool accept) override { decided.push_back({id, accept}); }
    std::vector<std::pair<uint32_t, bool>> decided;
};

} // namespace hv::host::test
