/*
 * Holds the state of the simulated machine and answers queries about it as at a host time the
 * caller passes in. load() fills the tables from a parsed scenario, and later process changes edit
 * entries of one map keyed by PID. CPU use is not ticked: an entry keeps a settled total, the time
 * it was settled and a load, and cpuSeconds() works out the rest when asked, so a change of load
 * or state must settle the total first. An ended process stays in the map with its running flag
 * off, and the process, endpoint, thread and module queries filter on that flag.
 */
#include "sim/MachineModel.h"

#include "platform/AsciiCase.h"

#include <cmath>

namespace hv::sim {

// Fields not copied keep their defaults: a declared process is running, settled at time 0 and
// under no load, so its CPU total stays at the declared seconds until setLoad() gives it a load.
void MachineModel::load(const Scenario& scenario) {
    m_processes.clear();
    for (const ProcessDecl& d : scenario.processes) {
        SimProcess p;
        p.pid = d.pid;
        p.parent = d.parent;
        p.path = d.path;
        p.threads = d.threads;
        p.cpuSeconds = d.cpuSeconds;
        m_processes[p.pid] = p;
    }
    m_endpoints.clear();
    for (const EndpointDecl& e : scenario.endpoints)
        m_endpoints.push_back(
            {e.tcp, e.localAddress, e.localPort, e.remoteAddress, e.remotePort, e.listening, e.pid});
    m_routes.clear();
    for (const RouteDecl& r : scenario.routes)
        m_routes.push_back({r.destination, r.mask});
    m_hosts = scenario.hosts;
    m_threadOwners.clear();
    for (const ThreadDecl& t : scenario.threads)
        m_threadOwners[t.tid] = t.pid;
    m_moduleFiles.clear();
    for (const ModuleDecl& m : scenario.modules)
        m_moduleFiles[{m.pid, m.address}] = m.path;
}

const SimProcess* MachineModel::find(uint32_t pid) const {
    auto it = m_processes.find(pid);
    return it == m_processes.end() ? nullptr : &it->second;
}

std::optional<uint32_t> MachineModel::parentOf(uint32_t pid) const {
    const SimProcess* p = find(pid);
    return p ? std::optional<uint32_t>(p->parent) : std::nullopt;
}

std::string MachineModel::pathOf(uint32_t pid) const {
    const SimProcess* p = find(pid);
    return p ? p->path : std::string();
}

// Builds a fresh entry rather than editing one found under the PID, so CPU total, load, thread
// count and suspension start from their defaults and nothing is inherited from an ended process.
void MachineModel::startProcess(uint32_t pid, uint32_t parent, const std::string& path, bool running,
                                double now) {
    SimProcess p;
    p.pid = pid;
    p.parent = parent;
    p.path = path;
    p.running = running;
    p.since = now;
    m_processes[pid] = p;
}

// The total must be computed before `since` moves; the other way round the interval would be empty
// and the CPU time since the last change would be lost.
void MachineModel::settle(SimProcess& p, double now) {
    p.cpuSeconds = cpuSeconds(p, now);
    p.since = now;
}

void MachineModel::setRunning(uint32_t pid, bool running, double now) {
    auto it = m_processes.find(pid);
    if (it == m_processes.end())
        return;
    settle(it->second, now);
    it->second.running = running;
}

bool MachineModel::terminate(uint32_t pid, double now) {
    auto it = m_processes.find(pid);
    if (it == m_processes.end() || !it->second.running)
        return false;
    setRunning(pid, false, now);
    return true;
}

// The running flag stays set, so a suspended process is still listed by processTable(); only its
// CPU time stops growing.
bool MachineModel::suspend(uint32_t pid, double now) {
    auto it = m_processes.find(pid);
    if (it == m_processes.end() || !it->second.running)
        return false;
    settle(it->second, now);
    it->second.suspended = true;
    return true;
}

bool MachineModel::setLoad(uint32_t pid, double cpuPercent, std::optional<uint32_t> threads, double now) {
    auto it = m_processes.find(pid);
    if (it == m_processes.end())
        return false;
    // Settled under the old load first, or the new percentage would be applied to time that has
    // already passed.
    settle(it->second, now);
    it->second.cpuPercent = cpuPercent;
    if (threads)
        it->second.threads = *threads;
    return true;
}

// A load of 100 means one CPU second per host second. With 3 s settled at time 10 and a load of
// 50, the answer at time 14 is 3 + 4 * 50 / 100 = 5 s.
double MachineModel::cpuSeconds(const SimProcess& p, double now) const {
    if (!p.running || p.suspended || now <= p.since)
        return p.cpuSeconds;
    return p.cpuSeconds + (now - p.since) * p.cpuPercent / 100.0;
}

std::vector<HostProcess> MachineModel::processTable(double now) const {
    std::vector<HostProcess> table;
    for (const auto& [pid, p] : m_processes) {
        if (!p.running)
            continue;
        HostProcess h;
        h.pid = pid;
        h.parentPid = p.parent;
        h.imagePath = p.path;
        h.cpuTime100ns = uint64_t(std::llround(cpuSeconds(p, now) * 1e7));
        // CPU time grows with the host clock, so the list carries that clock for it.
        h.sampleTime100ns = uint64_t(std::llround(now * 1e7));
        h.threadCount = p.threads;
        table.push_back(std::move(h));
    }
    return table;
}

std::vector<HostEndpoint> MachineModel::endpoints() const {
    std::vector<HostEndpoint> list;
    for (const HostEndpoint& e : m_endpoints) {
        // An endpoint whose PID is not in the process map is kept; only one whose known owner has
        // ended is left out.
        const SimProcess* owner = find(e.pid);
        if (!owner || owner->running)
            list.push_back(e);
    }
    return list;
}

// A name declared on several host lines yields all its addresses in declaration order; an unknown
// name yields an empty list.
std::vector<uint32_t> MachineModel::resolve(const std::string& name) const {
    std::vector<uint32_t> addresses;
    for (const HostDecl& h : m_hosts)
        if (equalsIgnoreCase(h.name, name))
            addresses.push_back(h.address);
    return addresses;
}

std::optional<uint32_t> MachineModel::threadOwner(uint32_t tid) const {
    const auto it = m_threadOwners.find(tid);
    if (it == m_threadOwners.end())
        return std::nullopt;
    const SimProcess* owner = find(it->second);
    if (!owner || !owner->running)
        return std::nullopt;
    return it->second;
}

std::optional<std::string> MachineModel::moduleFile(uint32_t pid, uint64_t address) const {
    const SimProcess* process = find(pid);
    const auto it = m_moduleFiles.find({pid, address});
    if (!process || !process->running || it == m_moduleFiles.end())
        return std::nullopt;
    return it->second;
}

void MachineModel::noteTraffic(EndpointProtocol protocol, uint32_t localAddress, uint16_t localPort,
                               uint32_t pid) {
    if (pid != 0)
        m_traffic[{protocol, localAddress, localPort}] = pid;
}

std::optional<uint32_t> MachineModel::ownerOf(EndpointProtocol protocol, uint32_t localAddress,
                                              uint16_t localPort) const {
    for (uint32_t address : {localAddress, 0u}) {
        // Declared endpoints are tried before remembered traffic, but only within one address:
        // traffic noted on the exact address beats an endpoint declared on 0.0.0.0.
        for (const HostEndpoint& e : m_endpoints) {
            const bool sameProtocol = protocol == (e.tcp ? EndpointProtocol::Tcp : EndpointProtocol::Udp);
            if (sameProtocol && e.localAddress == address && e.localPort == localPort)
                return e.pid;
        }
        if (auto it = m_traffic.find({protocol, address, localPort}); it != m_traffic.end())
            return it->second;
    }
    return std::nullopt;
}

} // namespace hv::sim
