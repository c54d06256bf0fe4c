#pragma once

// HostServices of this Linux machine, read from the proc file system: the endpoint tables from
// net/tcp and net/udp (plus the IPv4-mapped rows of net/tcp6 and net/udp6, which is how dual-stack
// sockets show IPv4 peers), the routing table from net/route, the process table from <pid>/stat and
// <pid>/exe, and the owner of a socket by finding its inode among the descriptors in <pid>/fd. Names
// resolve through getaddrinfo; ending and suspending a process send SIGTERM and SIGSTOP.
//
// The proc root is a constructor argument so that tests can point it at a folder of fixture files.
// Every parser takes text from outside and checks each field before using it: a line that does not
// parse is skipped, never guessed at.

#include "platform/HostServices.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// The kernel's TCP state of a listening socket in the net/tcp tables.
inline constexpr uint8_t kProcTcpListen = 0x0A;

// One row of a net/tcp, net/udp, net/tcp6 or net/udp6 table.
struct ProcSocket {
    HostEndpoint endpoint; // pid left 0: the table does not name the owner
    uint8_t state = 0;     // the kernel's state number
    uint64_t inode = 0;    // 0 for a socket no process holds (TIME_WAIT and the like)
};

// The rows of a table's text; the header line and lines that do not parse are skipped. IPv6 tables
// give only rows whose both addresses have an IPv4 form (see parseProcAddress).
std::vector<ProcSocket> parseProcNetTable(std::string_view text, bool tcp, bool ipv6);

// An address field of a table ("0100007F" or 32 hex digits), converted to host byte order; nothing
// when the text is not of that form. An IPv6 address has an IPv4 form when it is IPv4-mapped
// (::ffff:a.b.c.d) or unspecified (::, shown as 0.0.0.0: a dual-stack socket bound to :: accepts
// IPv4 peers too, and is the only row such a port has); any other IPv6 address gives nothing.
[[nodiscard]] std::optional<uint32_t> parseProcAddress(std::string_view hex, bool ipv6);

// The rows of net/route: destination and mask in host byte order.
std::vector<HostRoute> parseProcRoutes(std::string_view text);

struct ProcStat {
    uint32_t pid = 0;
    uint32_t parentPid = 0;
    uint64_t cpuTicks = 0; // user plus system time, in clock ticks
    uint32_t threadCount = 0;
};

// <pid>/stat. The command name sits in parentheses and may hold blanks and parentheses itself, so
// the fields are counted from the last ')'.
[[nodiscard]] std::optional<ProcStat> parseProcStat(std::string_view text);

// The first field of an uptime text ("12345.67 23456.78"): the seconds since boot, in 100 ns units;
// nothing when it is not a number of that form.
[[nodiscard]] std::optional<uint64_t> parseProcUptime(std::string_view text);

// The inode of a descriptor link that names a socket ("socket:[12345]"); nothing for anything else.
[[nodiscard]] std::optional<uint64_t> parseSocketLink(std::string_view link);

// The thread-group (process) id of a task's status text ("Tgid:" line); nothing when absent.
[[nodiscard]] std::optional<uint32_t> parseStatusTgid(std::string_view text);

// The file mapped at `start` in a maps text (its lines "start-end perms offset dev inode path");
// empty when no line starts there or the mapping is not of a file.
std::string parseMappedFile(std::string_view text, uint64_t start);

class ProcHostServices : public HostServices {
public:
    explicit ProcHostServices(std::string procRoot = "/proc");

    // Each process's CPU time comes with the time since boot from the same proc folder's uptime,
    // read once for the list (0 when it cannot be read).
    std::optional<std::vector<HostProcess>> processes() override;
    // Nothing when net/tcp or net/udp cannot be read; the IPv6 tables are optional. A row of an IPv6
    // table that repeats an IPv4 row exactly (a program listening on both 0.0.0.0 and ::) is
    // listed once.
    std::optional<std::vector<HostEndpoint>> endpoints() override;
    std::optional<std::vector<HostRoute>> routes() override;
    std::vector<uint32_t> resolveName(const std::string& name) override;
    // Both refuse PID 0 and PIDs beyond the largest pid_t: kill() would read those as "the whole
    // process group" or "every process".
    bool terminateProcess(uint32_t pid) override;
    bool suspendProcess(uint32_t pid) override;
    // Every thread is visible as a task folder of its own, whose status names its process.
    std::optional<uint32_t> threadOwner(uint32_t threadId) override;
    // A module's handle is its load address: the file mapped there, in its Windows form.
    std::string moduleFileName(uint32_t pid, uint64_t moduleHandle) override;

    // The owner of every socket inode found in the descriptor folders this user may read. A socket
    // shared by several processes (a server's workers) goes to the lowest PID, usually the one
    // that opened it.
    std::map<uint64_t, uint32_t> socketOwners() const;

private:
    std::vector<uint32_t> processIds() const;
    std::optional<std::string> readText(const std::string& relative) const;
    std::optional<HostProcess> readProcess(uint32_t pid) const;

    std::string m_root;
    long m_ticksPerSecond;
};

} // namespace hv
