/*
 * Turns the text of proc files into the host's processes, sockets, routes and module paths, and
 * sends signals to processes. The class fetches text through readText, and names and link targets
 * through folderEntries and readLink, then hands them to free parsing functions that touch no
 * files. Process lists start from the sorted PIDs; endpoints join two separate walks, the socket
 * tables and the descriptor folders, by inode number. No results are kept between calls, and a
 * process or socket may vanish between two reads of one call: it is then left out or keeps an
 * empty field.
 */
#include "platform/ProcHostServices.h"

#include "platform/ByteOrder.h"
#include "platform/DriveMap.h"
#include "platform/Files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <set>
#include <signal.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

namespace hv {

namespace {

// The largest proc file read; the tables of a busy server stay far below it.
constexpr uint64_t kProcReadLimit = 64ULL << 20;
// The kernel appends this to the target of an exe link once the program's file has been unlinked.
constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr uint64_t kHundredNsPerSecond = 10'000'000;

// A run of blanks counts as one separator, so padded columns yield no empty fields and the field
// indexes below stay valid. A newline is no separator and would stay attached to its field. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        // Blanks at the end of the line leave nothing after them, which must not become an empty
        // field.
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// The newline is not part of a line. A last line without one is still returned, and a newline at
// the very end adds no empty line: "a\n\nb\n" gives "a", "" and "b". As in splitFields, the views
// borrow the caller's text.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A number spelled entirely by `text` in `base`; nothing for an empty text, any other character or
// a value beyond T.
template <typename T> std::optional<T> parseNumber(std::string_view text, int base) {
    T value{};
    // from_chars would take a minus sign for a signed T; refusing signs here keeps the rule the
    // same for whatever T is used.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops with success at the first character that does not fit, so "12x" would read
    // as 12 without the check of `end`.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The kernel prints each 32-bit word of an address as the machine reads it from memory; the bytes in
// memory are in network order.
std::array<uint8_t, 4> wordBytes(uint32_t nativeWord) {
    std::array<uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &nativeWord, 4);
    return bytes;
}

// On a little-endian machine "0100007F" is the word 0x0100007F, whose bytes in memory are 7F 00 00
// 01; read in network order they give 0x7F000001, that is 127.0.0.1. The exact length is required
// because parseNumber alone would also take a shorter number.
std::optional<uint32_t> parseIpv4Word(std::string_view hex) {
    if (hex.size() != 8)
        return std::nullopt;
    const std::optional<uint32_t> word = parseNumber<uint32_t>(hex, 16);
    if (!word)
        return std::nullopt;
    return readNetworkU32(wordBytes(*word), 0);
}

std::optional<uint32_t> parseIpv6AsIpv4(std::string_view hex) {
    if (hex.size() != 32)
        return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    for (size_t w = 0; w < 4; ++w) {
        const std::optional<uint32_t> word = parseNumber<uint32_t>(hex.substr(w * 8, 8), 16);
        if (!word)
            return std::nullopt;
        const std::array<uint8_t, 4> part = wordBytes(*word);
        std::copy(part.begin(), part.end(), bytes.begin() + w * 4);
    }
    // A mapped address is ten zero bytes, two of 0xFF, then the IPv4 address. The loopback address
    // ::1 has a zero prefix too but fails both tests, so its rows are dropped.
    const bool zeroPrefix = std::all_of(bytes.begin(), bytes.begin() + 10, [](uint8_t b) { return b == 0; });
    const bool mapped = zeroPrefix && bytes[10] == 0xFF && bytes[11] == 0xFF;
    const bool unspecified = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
    if (!mapped && !unspecified)
        return std::nullopt;
    // The last four bytes serve both cases: they hold the IPv4 address of a mapped one and are
    // zero for the unspecified one.
    return readNetworkU32(bytes, 12);
}

struct AddressPort {
    uint32_t address = 0;
    uint16_t port = 0;
};

// The port is printed as a plain number in four hex digits, so unlike the address it needs no byte
// swap: "0016" is port 22. The header line of a table fails here, as its column titles hold no
// colon.
std::optional<AddressPort> parseAddressPort(std::string_view field, bool ipv6) {
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos || field.size() - colon - 1 != 4)
        return std::nullopt;
    const std::optional<uint32_t> address = parseProcAddress(field.substr(0, colon), ipv6);
    const std::optional<uint16_t> port = parseNumber<uint16_t>(field.substr(colon + 1), 16);
    if (!address || !port)
        return std::nullopt;
    return AddressPort{*address, *port};
}

// Fields of a table row: "sl:", local, remote, state, queues, timer, retransmits, uid, timeout, inode.
constexpr size_t kNetLocalField = 1;
constexpr size_t kNetRemoteField = 2;
constexpr size_t kNetStateField = 3;
constexpr size_t kNetInodeField = 9;

std::optional<ProcSocket> parseNetRow(std::string_view line, bool tcp, bool ipv6) {
    const std::vector<std::string_view> fields = splitFields(line);
    // The inode is the last field used, so this one check covers the indexing of the earlier ones.
    if (fields.size() <= kNetInodeField)
        return std::nullopt;
    const auto local = parseAddressPort(fields[kNetLocalField], ipv6);
    const auto remote = parseAddressPort(fields[kNetRemoteField], ipv6);
    const auto state =
        fields[kNetStateField].size() == 2 ? parseNumber<uint8_t>(fields[kNetStateField], 16) : std::nullopt;
    const auto inode = parseNumber<uint64_t>(fields[kNetInodeField], 10);
    if (!local || !remote || !state || !inode)
        return std::nullopt;
    ProcSocket socket;
    socket.endpoint.tcp = tcp;
    socket.endpoint.localAddress = local->address;
    socket.endpoint.localPort = local->port;
    socket.endpoint.remoteAddress = remote->address;
    socket.endpoint.remotePort = remote->port;
    // UDP has no listening state, so a UDP row is not marked as listening whatever its state
    // number.
    socket.endpoint.listening = tcp && *state == kProcTcpListen;
    socket.state = *state;
    socket.inode = *inode;
    return socket;
}

// Fields of a route row: interface, destination, gateway, flags, refcnt, use, metric, mask, ...
constexpr size_t kRouteDestinationField = 1;
constexpr size_t kRouteMaskField = 7;

// Fields after the command name of a stat line, counted from 0 for the state (the stat file's third
// field): parent, then utime, stime and the thread count.
constexpr size_t kStatParentField = 1;
constexpr size_t kStatUserTimeField = 11;
constexpr size_t kStatSystemTimeField = 12;
constexpr size_t kStatThreadsField = 17;

// Whole seconds and the rest are converted apart, because multiplying all ticks by 10,000,000
// first would overflow 64 bits from about 1.8 trillion ticks on. With 100 ticks per second, 250
// ticks give 2 * 10,000,000 + 50 * 10,000,000 / 100 = 25,000,000. The fallback of 100 covers a
// sysconf that failed and returned -1, and keeps the divisor from being zero.
uint64_t ticksTo100ns(uint64_t ticks, long ticksPerSecond) {
    const uint64_t perSecond = ticksPerSecond > 0 ? uint64_t(ticksPerSecond) : 100;
    return ticks / perSecond * kHundredNsPerSecond + ticks % perSecond * kHundredNsPerSecond / perSecond;
}

std::optional<std::string> readLink(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    // readlink adds no terminator and cuts a long target without an error, so a result that fills
    // the buffer counts as possibly cut and is refused.
    if (n <= 0 || size_t(n) >= target.size())
        return std::nullopt;
    target.resize(size_t(n));
    return target;
}

// A folder that cannot be opened looks the same as an empty one. "." and ".." are in the list; the
// callers drop them, since they are neither numbers nor links.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    // The entry may be overwritten by the next readdir, so its name is copied at once.
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// True means that the signal could be sent, not that the process has reacted to it. A PID of
// 4294967295 would turn into -1 as a pid_t, hence the upper bound.
bool sendSignal(uint32_t pid, int signo) {
    if (pid == 0 || pid > uint32_t(INT_MAX))
        return false;
    return ::kill(pid_t(pid), signo) == 0;
}

using EndpointKey = std::tuple<bool, uint32_t, uint16_t, uint32_t, uint16_t, bool, uint32_t>;

// The PID is part of the key, so two processes with the same addresses and ports both stay listed.
// The inode and the exact state are left out, as they do not show in the result.
EndpointKey keyOf(const HostEndpoint& e) {
    return {e.tcp, e.localAddress, e.localPort, e.remoteAddress, e.remotePort, e.listening, e.pid};
}

} // namespace

std::optional<uint32_t> parseProcAddress(std::string_view hex, bool ipv6) {
    return ipv6 ? parseIpv6AsIpv4(hex) : parseIpv4Word(hex);
}

std::vector<ProcSocket> parseProcNetTable(std::string_view text, bool tcp, bool ipv6) {
    std::vector<ProcSocket> sockets;
    for (std::string_view line : splitLines(text))
        if (std::optional<ProcSocket> socket = parseNetRow(line, tcp, ipv6))
            sockets.push_back(*socket);
    return sockets;
}

// The title line is skipped without a special case, since "Destination" is not eight hex digits.
// The default route, with destination and mask both 0, is an ordinary row and is kept.
std::vector<HostRoute> parseProcRoutes(std::string_view text) {
    std::vector<HostRoute> routes;
    for (std::string_view line : splitLines(text)) {
        const std::vector<std::string_view> fields = splitFields(line);
        if (fields.size() <= kRouteMaskField)
            continue;
        const auto destination = parseIpv4Word(fields[kRouteDestinationField]);
        const auto mask = parseIpv4Word(fields[kRouteMaskField]);
        if (destination && mask)
            routes.push_back({*destination, *mask});
    }
    return routes;
}

std::optional<ProcStat> parseProcStat(std::string_view text) {
    // The name starts at the first " (" and ends at the last ')'. In "7 (a) b) S 1 ..." the name
    // is "a) b", and the fields begin at "S".
    const size_t open = text.find(" (");
    const size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    const std::vector<std::string_view> fields = splitFields(text.substr(close + 1));
    if (fields.size() <= kStatThreadsField)
        return std::nullopt;
    const auto pid = parseNumber<uint32_t>(text.substr(0, open), 10);
    const auto parent = parseNumber<uint32_t>(fields[kStatParentField], 10);
    const auto user = parseNumber<uint64_t>(fields[kStatUserTimeField], 10);
    const auto system = parseNumber<uint64_t>(fields[kStatSystemTimeField], 10);
    const auto threads = parseNumber<uint32_t>(fields[kStatThreadsField], 10);
    // The sum of the two times must fit 64 bits; otherwise it would wrap to a small CPU time.
    if (!pid || !parent || !user || !system || !threads || *user > UINT64_MAX - *system)
        return std::nullopt;
    return ProcStat{*pid, *parent, *user + *system, *threads};
}

// For "12345.67 23456.78" the seconds are 12345 and the fraction is 6 * 1,000,000 + 7 * 100,000 =
// 6,700,000, which gives 123,456,700,000. A number without a dot is accepted, but a dot must have
// digits after it.
std::optional<uint64_t> parseProcUptime(std::string_view text) {
    const std::string_view field = text.substr(0, text.find_first_of(" \t\n"));
    const size_t dot = field.find('.');
    const auto seconds = parseNumber<uint64_t>(field.substr(0, dot), 10);
    if (!seconds)
        return std::nullopt;
    uint64_t fraction = 0;
    if (dot != std::string_view::npos) {
        const std::string_view digits = field.substr(dot + 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        // The seventh digit is 100 ns; finer ones are dropped.
        uint64_t unit = kHundredNsPerSecond;
        // From the eighth digit on, `unit` has been divided down to 0, so further digits add
        // nothing however many there are.
        for (char digit : digits) {
            unit /= 10;
            fraction += uint64_t(digit - '0') * unit;
        }
    }
    // Tests the bound by division, since the product itself could already have wrapped.
    if (*seconds > (UINT64_MAX - fraction) / kHundredNsPerSecond)
        return std::nullopt;
    return *seconds * kHundredNsPerSecond + fraction;
}

std::optional<uint64_t> parseSocketLink(std::string_view link) {
    constexpr std::string_view prefix = "socket:[";
    // The length test asks for at least one character between the brackets and keeps the
    // subtraction below from wrapping; parseNumber then rejects anything but digits.
    if (link.size() <= prefix.size() + 1 || link.substr(0, prefix.size()) != prefix || link.back() != ']')
        return std::nullopt;
    return parseNumber<uint64_t>(link.substr(prefix.size(), link.size() - prefix.size() - 1), 10);
}

std::optional<uint32_t> parseStatusTgid(std::string_view text) {
    constexpr std::string_view kTgid = "Tgid:";
    for (std::string_view line : splitLines(text)) {
        if (!line.starts_with(kTgid))
            continue;
        line.remove_prefix(kTgid.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // The first "Tgid:" line decides: if its number is malformed the result is nothing, and
        // later lines are not tried.
        return parseNumber<uint32_t>(line, 10);
    }
    return std::nullopt;
}

std::string parseMappedFile(std::string_view text, uint64_t start) {
    for (std::string_view line : splitLines(text)) {
        const size_t dash = line.find('-');
        // `start` must be the exact beginning of a mapping; an address inside one does not match.
        // A line whose first field is not hexadecimal compares as different and is skipped.
        if (dash == std::string_view::npos || parseNumber<uint64_t>(line.substr(0, dash), 16) != start)
            continue;
        // The path is the sixth field and runs to the end of the line (it may hold blanks).
        size_t at = dash;
        // Each of the five rounds moves from one field to the start of the next: permissions,
        // offset, device, inode, path. An anonymous mapping has no path, so the search runs off
        // the line and `at` stays npos.
        for (int field = 1; field < 6 && at != std::string_view::npos; ++field) {
            at = line.find(' ', at);
            at = line.find_first_not_of(' ', at);
        }
        // Names such as "[heap]" or "[stack]" stand where a path would be but are not files.
        if (at == std::string_view::npos || line[at] != '/')
            return {};
        return std::string(line.substr(at));
    }
    return {};
}

// The tick rate is asked for once and kept. A failure leaves -1 here, which ticksTo100ns allows
// for.
ProcHostServices::ProcHostServices(std::string procRoot)
    : m_root(std::move(procRoot)), m_ticksPerSecond(::sysconf(_SC_CLK_TCK)) {}

// `relative` is joined to the root with a slash, so it is given without a leading one, as in
// "net/tcp".
std::optional<std::string> ProcHostServices::readText(const std::string& relative) const {
    std::optional<std::vector<uint8_t>> bytes = readWholeFile(m_root + "/" + relative, kProcReadLimit);
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// The process folders are those whose names are numbers; "self", "net" and the rest fail to parse.
// The order matters beyond looks: socketOwners relies on ascending PIDs.
std::vector<uint32_t> ProcHostServices::processIds() const {
    std::vector<uint32_t> pids;
    for (const std::string& name : folderEntries(m_root))
        if (std::optional<uint32_t> pid = parseNumber<uint32_t>(name, 10))
            pids.push_back(*pid);
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::optional<HostProcess> ProcHostServices::readProcess(uint32_t pid) const {
    const std::string folder = std::to_string(pid);
    const std::optional<std::string> statText = readText(folder + "/stat");
    const std::optional<ProcStat> stat = statText ? parseProcStat(*statText) : std::nullopt;
    // A process that ended after its folder was listed gives no text here, and the caller leaves
    // it out.
    if (!stat || stat->pid != pid)
        return std::nullopt;
    HostProcess process;
    process.pid = pid;
    process.parentPid = stat->parentPid;
    process.cpuTime100ns = ticksTo100ns(stat->cpuTicks, m_ticksPerSecond);
    process.threadCount = stat->threadCount;
    // Kernel threads have no executable, and other users' processes may hide theirs: both keep an
    // empty path.
    if (std::optional<std::string> exe = readLink(m_root + "/" + folder + "/exe")) {
        if (exe->ends_with(kDeletedSuffix))
            exe->resize(exe->size() - kDeletedSuffix.size());
        // A path without a Windows form leaves imagePath empty; the process is still reported.
        process.imagePath = hostToWindowsPath(*exe).value_or(std::string());
    }
    return process;
}

std::optional<std::vector<HostProcess>> ProcHostServices::processes() {
    const std::vector<uint32_t> pids = processIds();
    // No numbered folder at all means the proc root could not be read, which is reported as a
    // failure rather than as a machine without processes.
    if (pids.empty())
        return std::nullopt;
    // The CPU times count against the kernel's clock since boot, which uptime gives.
    const std::optional<std::string> uptime = readText("uptime");
    // Taken before the loop, so all processes of one list carry the same sample time.
    const uint64_t sampleTime = uptime ? parseProcUptime(*uptime).value_or(0) : 0;
    std::vector<HostProcess> list;
    for (uint32_t pid : pids) {
        if (std::optional<HostProcess> process = readProcess(pid)) {
            process->sampleTime100ns = sampleTime;
            list.push_back(std::move(*process));
        }
    }
    return list;
}

// Walks every descriptor of every process, so its cost grows with the total of open files;
// endpoints calls it once and looks the sockets up in the map. A descriptor folder that cannot be
// read adds nothing, and its sockets then have no known owner.
std::map<uint64_t, uint32_t> ProcHostServices::socketOwners() const {
    std::map<uint64_t, uint32_t> owners;
    for (uint32_t pid : processIds()) {
        const std::string fdFolder = m_root + "/" + std::to_string(pid) + "/fd";
        for (const std::string& name : folderEntries(fdFolder)) {
            const std::optional<std::string> link = readLink(fdFolder + "/" + name);
            if (std::optional<uint64_t> inode = link ? parseSocketLink(*link) : std::nullopt)
                owners.emplace(*inode, pid); // PIDs ascend, so the first owner stays
        }
    }
    return owners;
}

std::optional<std::vector<HostEndpoint>> ProcHostServices::endpoints() {
    struct Table {
        const char* file;
        bool tcp;
        bool ipv6;
    };
    // The IPv4 tables come first, so when an IPv6 row repeats an IPv4 one it is the IPv4 row that
    // keeps its place in the list.
    constexpr Table kTables[] = {{"net/tcp", true, false},
                                 {"net/udp", false, false},
                                 {"net/tcp6", true, true},
                                 {"net/udp6", false, true}};
    std::vector<ProcSocket> sockets;
    for (const Table& table : kTables) {
        const std::optional<std::string> text = readText(table.file);
        if (!text && !table.ipv6)
            return std::nullopt;
        if (!text)
            continue;
        std::vector<ProcSocket> rows = parseProcNetTable(*text, table.tcp, table.ipv6);
        sockets.insert(sockets.end(), rows.begin(), rows.end());
    }
    // Built after the tables were read: a socket closed in between is still listed, but without an
    // owner.
    const std::map<uint64_t, uint32_t> owners = socketOwners();
    std::vector<HostEndpoint> list;
    std::set<EndpointKey> seen;
    for (ProcSocket& socket : sockets) {
        // Inode 0 is shared by all sockets that no process holds, so it must not be looked up as
        // if it named one of them. The PID has to be set before keyOf below, which includes it.
        if (auto it = owners.find(socket.inode); socket.inode != 0 && it != owners.end())
            socket.endpoint.pid = it->second;
        if (seen.insert(keyOf(socket.endpoint)).second)
            list.push_back(socket.endpoint);
    }
    return list;
}

std::optional<std::vector<HostRoute>> ProcHostServices::routes() {
    const std::optional<std::string> text = readText("net/route");
    if (!text)
        return std::nullopt;
    return parseProcRoutes(*text);
}

// Gives IPv4 addresses in host byte order, without duplicates and in the resolver's order. A name
// that cannot be resolved gives an empty list, and the call blocks while the resolver works.
std::vector<uint32_t> ProcHostServices::resolveName(const std::string& name) {
    std::vector<uint32_t> addresses;
    // getaddrinfo takes a C string, so a zero character inside the name would cut it and a
    // different name would be looked up.
    if (name.empty() || name.find('\0') != std::string::npos)
        return addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo returns the same address once for each type it supports.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in))
            continue;
        sockaddr_in address{};
        // Copied into a real sockaddr_in instead of casting the pointer, which avoids questions of
        // alignment and aliasing.
        std::memcpy(&address, a->ai_addr, sizeof address);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&address.sin_addr.s_addr);
        const uint32_t hostOrder = readNetworkU32({bytes, 4}, 0);
        if (std::find(addresses.begin(), addresses.end(), hostOrder) == addresses.end())
            addresses.push_back(hostOrder);
    }
    ::freeaddrinfo(found);
    return addresses;
}

// A program may catch or ignore SIGTERM, so it can still be running after this returns true.
bool ProcHostServices::terminateProcess(uint32_t pid) {
    return sendSignal(pid, SIGTERM);
}

// SIGSTOP cannot be caught or ignored; the process stays stopped until something sends it SIGCONT.
bool ProcHostServices::suspendProcess(uint32_t pid) {
    return sendSignal(pid, SIGSTOP);
}

// For thread 1240 of process 1234 this reads "1240/status" and returns its Tgid, 1234; for a main
// thread the result is the id passed in. A thread that has ended gives nothing.
std::optional<uint32_t> ProcHostServices::threadOwner(uint32_t threadId) {
    if (threadId == 0)
        return std::nullopt;
    const std::optional<std::string> status = readText(std::to_string(threadId) + "/status");
    return status ? parseStatusTgid(*status) : std::nullopt;
}

// An empty result covers every failure alike: PID 0, a maps file that cannot be read, no file
// mapped at that address, or a path without a Windows form.
std::string ProcHostServices::moduleFileName(uint32_t pid, uint64_t moduleHandle) {
    if (pid == 0)
        return {};
    const std::optional<std::string> maps = readText(std::to_string(pid) + "/maps");
    const std::string file = maps ? parseMappedFile(*maps, moduleHandle) : std::string();
    return file.empty() ? file : hostToWindowsPath(file).value_or(std::string());
}

} // namespace hv
