#pragma once

// Which process last connected, sent from or bound a socket, recorded by the kernel itself: BPF
// programs on a cgroup's connect, sendmsg and bind hooks write the socket's cookie with the calling
// process's ID into a map, and the host reads the map with the cookie socket diagnostics give. A
// socket used only before the programs were attached is not in the map; its owner is found the
// other ways. The programs stay attached only while this object lives, and while the process
// does: they hang on links the kernel drops with the process's descriptors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct bpf_object;
struct bpf_link;

namespace hv::host {

class SocketCookies {
public:
    SocketCookies() = default;
    ~SocketCookies();
    SocketCookies(const SocketCookies&) = delete;
    SocketCookies& operator=(const SocketCookies&) = delete;

    // Loads the programs and attaches them to the cgroup (version 2) folder and everything below
    // it. An empty string on success, otherwise why not; nothing stays attached then.
    std::string attach(const std::string& cgroupFolder);
    bool attached() const { return m_map >= 0; }
    // The process the kernel recorded for the socket, if any.
    std::optional<uint32_t> processOf(uint64_t cookie) const;

    // How many programs are attached to the cgroup folder on the hooks these programs use (any
    // program's, not only these); nothing when it cannot be asked.
    static std::optional<uint32_t> attachedPrograms(const std::string& cgroupFolder);

private:
    void detach();

    bpf_object* m_object = nullptr;
    std::vector<bpf_link*> m_links;
    int m_map = -1;
};

// The folder the cgroup version 2 hierarchy is mounted on ("/sys/fs/cgroup", or
// "/sys/fs/cgroup/unified" beside the version 1 controllers), from a mountinfo text; empty when
// there is none.
std::string cgroup2Mount(const std::string& mountInfo);
std::string cgroup2Mount();

} // namespace hv::host
