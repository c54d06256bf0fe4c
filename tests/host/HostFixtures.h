#pragma once

// Packets and sockets for the host's tests: raw IPv4 packets as the netfilter queue hands them over,
// and the loopback sockets of this test process whose owner the host must find.

#include "host/MachineHost.h"
#include "host/PacketHeaders.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A segment routing header as any user may set it on a socket (IPV6_RTHDR): `segments` addresses,
// all ::1, none of them left to visit, so the packet goes to ::1 as a plain one would, with the
// header between its IPv6 and transport headers. `next` is the header after it.
inline std::vector<uint8_t> loopbackRoutingHeader(size_t segments, uint8_t next = 0) {
    std::vector<uint8_t> header(8 + 16 * segments, 0);
    header[0] = next;
    header[1] = uint8_t(2 * segments); // its length in 8-byte units after the first 8
    header[2] = 4;                     // segment routing
    header[4] = uint8_t(segments - 1); // the last entry
    for (size_t i = 0; i < segments; ++i)
        header[8 + 16 * i + 15] = 1;
    return header;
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

inline uint64_t inodeOf(int fd) {
    struct stat st {};
    fstat(fd, &st);
    return st.st_ino;
}

// A child process that runs `body`, sends the test the bytes it returns, and lives until the test
// ends it, so that whatever it opened stays open while the test looks for it.
class ReportingChild {
public:
    explicit ReportingChild(const std::function<std::vector<uint8_t>()>& body) {
        int toParent[2], toChild[2];
        if (pipe2(toParent, O_CLOEXEC) != 0 || pipe2(toChild, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(toChild[1]);
            close(toParent[0]);
            const std::vector<uint8_t> report = body();
            [[maybe_unused]] auto w = write(toParent[1], report.data(), report.size());
            close(toParent[1]);
            char c;
            [[maybe_unused]] auto r = read(toChild[0], &c, 1);
            _exit(0);
        }
        close(toParent[1]);
        close(toChild[0]);
        m_release = toChild[1];
        uint8_t buffer[4096];
        for (ssize_t n; (n = read(toParent[0], buffer, sizeof(buffer))) > 0;)
            m_report.insert(m_report.end(), buffer, buffer + n);
        close(toParent[0]);
    }
    ~ReportingChild() { end(); }
    ReportingChild(const ReportingChild&) = delete;
    ReportingChild& operator=(const ReportingChild&) = delete;

    void end() {
        if (m_release >= 0)
            close(m_release);
        m_release = -1;
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    pid_t pid() const { return m_pid; }
    // The report as text, for a child that answers with words.
    std::string reportText() const { return std::string(m_report.begin(), m_report.end()); }
    // The value of type T at `index` of the report (as the child laid out an array of them).
    template <typename T> T reported(size_t index = 0) const {
        T value{};
        if ((index + 1) * sizeof(T) <= m_report.size())
            std::memcpy(&value, m_report.data() + index * sizeof(T), sizeof(T));
        return value;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    std::vector<uint8_t> m_report;
};

// The bytes of values, for a ReportingChild's report.
template <typename T> std::vector<uint8_t> bytesOf(const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    if (!values.empty())
        std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

class RecordingVerdicts : public VerdictSink {
public:
    void verdict(uint32_t id, bool accept) override { decided.push_back({id, accept}); }
    std::vector<std::pair<uint32_t, bool>> decided;
};

} // namespace hv::host::test
