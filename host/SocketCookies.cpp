#include "host/SocketCookies.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#ifdef HV_HAVE_BPF
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#endif

namespace hv::host {

#ifdef HV_HAVE_BPF
extern const unsigned char kSocketCookiesObject[];
extern const std::size_t kSocketCookiesObjectSize;

namespace {

// libbpf writes its own diagnostics to standard error; the host says once why the programs are
// not in use, in its own words, instead.
int quiet(libbpf_print_level, const char*, va_list) {
    return 0;
}

// `error` is an errno value, or its negative as libbpf returns it.
std::string failure(const std::string& what, int error) {
    return what + ": " + std::strerror(error < 0 ? -error : error);
}

} // namespace

SocketCookies::~SocketCookies() {
    detach();
}

// Harmless when nothing is attached, so attach() can call it both to start afresh and to undo a
// partly finished attempt.
void SocketCookies::detach() {
    for (bpf_link* link : m_links)
        bpf_link__destroy(link);
    m_links.clear();
    if (m_object)
        bpf_object__close(m_object);
    m_object = nullptr;
    m_map = -1;
}

std::string SocketCookies::attach(const std::string& cgroupFolder) {
    detach();
    libbpf_set_print(quiet);
    const int cgroup = open(cgroupFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cgroup < 0) {
        // Saved first, since building the message may change errno.
        const int error = errno;
        return failure("cannot open " + cgroupFolder, error);
    }
    m_object = bpf_object__open_mem(kSocketCookiesObject, kSocketCookiesObjectSize, nullptr);
    std::string why;
    if (!m_object) {
        why = failure("cannot read the programs", errno);
    } else if (const int error = bpf_object__load(m_object); error != 0) {
        why = failure("the kernel refused the programs", error);
    } else {
        bpf_program* program = nullptr;
        bpf_object__for_each_program(program, m_object) {
            bpf_link* link = bpf_program__attach_cgroup(program, cgroup);
            if (!link) {
                const int error = errno;
                why = failure("cannot attach to " + cgroupFolder, error);
                break;
            }
            m_links.push_back(link);
        }
    }
    // The links keep their own hold on the cgroup, so its descriptor is needed only while
    // attaching.
    close(cgroup);
    // Set only once every program is attached, because attached() and processOf() go by it. The
    // descriptor belongs to m_object and is closed with it.
    if (why.empty())
        m_map = bpf_object__find_map_fd_by_name(m_object, "socket_owners");
    if (why.empty() && m_map < 0)
        why = "the programs have no map";
    if (!why.empty())
        detach();
    return why;
}

std::optional<uint32_t> SocketCookies::processOf(uint64_t cookie) const {
    uint32_t process = 0;
    if (m_map < 0 || cookie == 0 || bpf_map_lookup_elem(m_map, &cookie, &process) != 0 || process == 0)
        return std::nullopt;
    return process;
}

std::optional<uint32_t> SocketCookies::attachedPrograms(const std::string& cgroupFolder) {
    const int cgroup = open(cgroupFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cgroup < 0)
        return std::nullopt;
    uint32_t total = 0;
    bool asked = true;
    for (bpf_attach_type hook :
         {BPF_CGROUP_INET4_CONNECT, BPF_CGROUP_INET6_CONNECT, BPF_CGROUP_UDP4_SENDMSG,
          BPF_CGROUP_UDP6_SENDMSG, BPF_CGROUP_INET4_POST_BIND, BPF_CGROUP_INET6_POST_BIND}) {
        uint32_t count = 0;
        // After one failed query the rest are skipped and the answer is nothing, not a partial
        // total. With no ID array given, the kernel fills in just the count.
        asked = asked && bpf_prog_query(cgroup, hook, 0, nullptr, nullptr, &count) == 0;
        total += count;
    }
    close(cgroup);
    return asked ? std::optional<uint32_t>(total) : std::nullopt;
}

#else

SocketCookies::~SocketCookies() = default;

std::optional<uint32_t> SocketCookies::attachedPrograms(const std::string&) {
    return std::nullopt;
}

void SocketCookies::detach() {}

std::string SocketCookies::attach(const std::string&) {
    return "this build carries no BPF programs";
}

std::optional<uint32_t> SocketCookies::processOf(uint64_t) const {
    return std::nullopt;
}

#endif

std::string cgroup2Mount(const std::string& mountInfo) {
    // Each line: ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER.
    std::istringstream lines(mountInfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, field;
        if (!(fields >> id >> parent >> device >> root >> mountPoint))
            continue;
        // Skips the options and any optional fields. In "30 23 0:26 / /sys/fs/cgroup rw shared:4 -
        // cgroup2 cgroup2 rw" it passes "rw" and "shared:4", and the type read next is "cgroup2".
        // A line without the lone dash fails the check below.
        while (fields >> field && field != "-") {
        }
        std::string type;
        if (field == "-" && fields >> type && type == "cgroup2" && root == "/")
            return mountPoint;
    }
    return std::string();
}

std::string cgroup2Mount() {
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream text;
    // An unreadable file leaves the text empty, which gives an empty folder.
    text << file.rdbuf();
    return cgroup2Mount(text.str());
}

} // namespace hv::host
