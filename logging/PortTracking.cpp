/*
 * Lists the host's TCP and UDP endpoints with the process behind each, first as entries, then as
 * display rows, and last as aligned text lines. refillPortList runs appendRows for TCP and then
 * UDP; each run counts the endpoints, reads them through readPorts and turns those with a known
 * path into rows. Owners come from a PortOwners object, which asks either the driver or the host's
 * process list. portListLines works on finished rows alone and asks the host nothing.
 */
#include "logging/PortTracking.h"

#include "logging/PacketText.h"
#include "platform/StringTable.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace hv {

namespace {

constexpr uint32_t kListeningForConnections = 1312;
constexpr uint32_t kListeningForPackets = 1313;
constexpr size_t kColumnGap = 2;

// The host's endpoints of one protocol in the order of a sorted table: local address and port, then
// remote address and port. Nothing when the host cannot be asked.
std::optional<std::vector<HostEndpoint>> sortedTable(HostServices& host, bool tcp) {
    std::optional<std::vector<HostEndpoint>> all = host.endpoints();
    if (!all)
        return std::nullopt;
    std::vector<HostEndpoint> table;
    std::copy_if(all->begin(), all->end(), std::back_inserter(table),
                 [tcp](const HostEndpoint& e) { return e.tcp == tcp; });
    // Being stable, the sort leaves endpoints that agree in all four keys in the order the host
    // gave them.
    std::stable_sort(table.begin(), table.end(), [](const HostEndpoint& a, const HostEndpoint& b) {
        return std::tie(a.localAddress, a.localPort, a.remoteAddress, a.remotePort) <
               std::tie(b.localAddress, b.localPort, b.remoteAddress, b.remotePort);
    });
    return table;
}

// A UDP entry keeps the default state and remote end. With null owners, or when no owner is found,
// pid and path keep their defaults too.
PortEntry entryOf(const HostEndpoint& endpoint, PortOwners* owners) {
    PortEntry entry;
    entry.localAddress = endpoint.localAddress;
    entry.localPort = endpoint.localPort;
    if (endpoint.tcp) {
        entry.state = endpoint.listening ? kTcpStateListening : kTcpStateEstablished;
        entry.remoteAddress = endpoint.remoteAddress;
        entry.remotePort = endpoint.remotePort;
    }
    if (std::optional<PortOwner> owner = owners ? owners->owner(endpoint) : std::nullopt) {
        entry.pid = owner->pid;
        entry.path = owner->path;
    }
    return entry;
}

// Returns the size of the whole table, not the number of entries filled: with 5 endpoints and room
// for 3, it fills 3 and returns 5. An empty span therefore only counts, without any owner lookup.
// A result of 0 means either no endpoints or a host that gave no answer.
size_t readPorts(HostServices& host, PortOwners* owners, std::span<PortEntry> entries, bool tcp) {
    const std::optional<std::vector<HostEndpoint>> table = sortedTable(host, tcp);
    if (!table)
        return 0;
    const size_t filled = std::min(entries.size(), table->size());
    for (size_t i = 0; i < filled; ++i)
        entries[i] = entryOf((*table)[i], owners);
    return table->size();
}

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

PortRow rowOf(const PortEntry& entry, bool tcp, const ServiceNames* names) {
    const uint8_t protocol = tcp ? kIpProtocolTcp : kIpProtocolUdp;
    PortRow row;
    // The driver's name for the system is replaced first, so that the file name below is cut from
    // the displayed path.
    row.path = entry.path == kDriverSystemPath ? kSystemOwnerName : entry.path;
    row.name = fileNameOf(row.path);
    row.pid = std::to_string(entry.pid);
    row.protocol = tcp ? "TCP" : "UDP";
    row.local = addressText(entry.localAddress, protocol, entry.localPort, names);
    if (!tcp)
        row.remote = loadString(kListeningForPackets);
    else if (entry.state == kTcpStateListening)
        row.remote = loadString(kListeningForConnections);
    else
        row.remote = addressText(entry.remoteAddress, protocol, entry.remotePort, names);
    return row;
}

// The count, then a read of at most that many entries: the table may grow between the two calls,
// and only the entries actually filled are used.
void appendRows(std::vector<PortRow>& rows, HostServices& host, PortOwners* owners, const ServiceNames* names,
                bool tcp) {
    const auto read = tcp ? ReadTcpPorts : ReadUdpPorts;
    const size_t estimate = read(host, owners, {});
    if (estimate == 0)
        return;
    std::vector<PortEntry> entries(estimate);
    // Takes the smaller of the two counts. If the first read counts 5 and the second 7, the 5
    // filled entries stay; if the second counts 3, the 2 unfilled ones are cut off, and if it
    // fails, none remain.
    entries.resize(std::min(estimate, read(host, owners, entries)));
    for (const PortEntry& entry : entries)
        if (!entry.path.empty())
            rows.push_back(rowOf(entry, tcp, names));
}

} // namespace

std::optional<PortOwner> DriverPortOwners::owner(const HostEndpoint& endpoint) {
    return m_device.queryPortOwner(endpoint.localPort, endpoint.tcp ? PortProtocol::Tcp : PortProtocol::Udp,
                                   endpoint.localAddress);
}

std::optional<PortOwner> HostPortOwners::owner(const HostEndpoint& endpoint) {
    if (endpoint.pid == 0)
        return std::nullopt;
    // The process list is read at the first lookup with a nonzero pid and then kept, so a whole
    // table costs one query. A failed query leaves an empty map that counts as filled: later
    // lookups find nothing and do not ask again. A process missing from the kept list has no
    // owner.
    if (!m_paths) {
        m_paths.emplace();
        for (const HostProcess& process : m_host.processes().value_or(std::vector<HostProcess>{}))
            (*m_paths)[process.pid] = process.imagePath;
    }
    const auto it = m_paths->find(endpoint.pid);
    if (it == m_paths->end())
        return std::nullopt;
    PortOwner owner;
    owner.pid = endpoint.pid;
    owner.path = it->second;
    return owner;
}

size_t ReadTcpPorts(HostServices& host, PortOwners* owners, std::span<PortEntry> entries) {
    return readPorts(host, owners, entries, true);
}

size_t ReadUdpPorts(HostServices& host, PortOwners* owners, std::span<PortEntry> entries) {
    return readPorts(host, owners, entries, false);
}

std::vector<PortRow> refillPortList(HostServices& host, PortOwners* owners, const ServiceNames* names) {
    std::vector<PortRow> rows;
    // Without owners no entry would get a path and appendRows would drop them all, so the host is
    // not even asked.
    if (!owners)
        return rows;
    appendRows(rows, host, owners, names, true);
    appendRows(rows, host, owners, names, false);
    return rows;
}

std::vector<std::string> portListLines(const std::vector<PortRow>& rows) {
    using Columns = std::array<std::string, 6>;
    // The headings are the first row of the table, which makes every column at least as wide as
    // its heading.
    std::vector<Columns> table{{"Application", "PID", "Protocol", "Local Address", "Remote Address", "Path"}};
    for (const PortRow& row : rows)
        table.push_back({row.name, row.pid, row.protocol, row.local, row.remote, row.path});
    // Only five of the six columns are measured; the path comes last and needs no padding.
    std::array<size_t, 5> widths{};
    for (const Columns& columns : table)
        for (size_t c = 0; c < widths.size(); ++c)
            widths[c] = std::max(widths[c], columns[c].size());
    std::vector<std::string> lines;
    for (const Columns& columns : table) {
        std::string line;
        for (size_t c = 0; c < widths.size(); ++c)
            line += columns[c] + std::string(widths[c] - columns[c].size() + kColumnGap, ' ');
        lines.push_back(line + columns[5]);
    }
    return lines;
}

} // namespace hv
