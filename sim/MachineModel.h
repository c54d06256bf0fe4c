#pragma once

// The simulated machine: its processes with their CPU use, endpoints, routes and host names. Times
// are seconds of the host clock (the wall time since the host started, scaled by the speed, kept by
// the device server); CPU time grows with the load a process was given.

#include "filterdriver/ProcessLookup.h"
#include "platform/HostServices.h"
#include "sim/Scenario.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hv::sim {

struct SimProcess {
    uint32_t pid = 0;
    uint32_t parent = 0;
    std::string path;
    uint32_t threads = 1;
    bool running = true;
    bool suspended = false;
    double cpuSeconds = 0; // consumed up to `since`
    double since = 0;      // host time of the last load change
    double cpuPercent = 0; // load from `since` on
};

enum class EndpointProtocol { Tcp, Udp, Other };

class MachineModel : public ProcessLookup {
public:
    void load(const Scenario& scenario);

    const SimProcess* find(uint32_t pid) const;
    const std::map<uint32_t, SimProcess>& processes() const { return m_processes; }
    // The image path of a process, empty when there is none.
    std::string pathOf(uint32_t pid) const override;
    std::optional<uint32_t> parentOf(uint32_t pid) const override;

    // A process that starts replaces any ended process of the same PID.
    void startProcess(uint32_t pid, uint32_t parent, const std::string& path, bool running, double now);
    void setRunning(uint32_t pid, bool running, double now);
    bool terminate(uint32_t pid, double now);
    bool suspend(uint32_t pid, double now);
    bool setLoad(uint32_t pid, double cpuPercent, std::optional<uint32_t> threads, double now);
    double cpuSeconds(const SimProcess& p, double now) const;

    // The running processes with their counters as at `now`, each stamped with `now`.
    std::vector<HostProcess> processTable(double now) const;
    std::vector<HostEndpoint> endpoints() const;
    std::vector<HostRoute> routes() const { return m_routes; }
    std::vector<uint32_t> resolve(const std::string& name) const;
    // The process a declared thread belongs to, while that process runs.
    std::optional<uint32_t> threadOwner(uint32_t tid) const;
    // The file of the module loaded at `address` in a running process; nothing when none is declared.
    std::optional<std::string> moduleFile(uint32_t pid, uint64_t address) const;

    // Remembers which process owns a local endpoint seen in traffic, so that the owner query can
    // answer for packets the scenario did not declare an endpoint for.
    void noteTraffic(EndpointProtocol protocol, uint32_t localAddress, uint16_t localPort, uint32_t pid);
    // The owner of a local endpoint: an exact address first, then one bound to 0.0.0.0.
    std::optional<uint32_t> ownerOf(EndpointProtocol protocol, uint32_t localAddress,
                                    uint16_t localPort) const;

private:
    void settle(SimProcess& p, double now);

    struct TrafficKey {
        EndpointProtocol protocol;
        uint32_t address;
        uint16_t port;
        auto operator<=>(const TrafficKey&) const = default;
    };

    std::map<uint32_t, SimProcess> m_processes;
    std::vector<HostEndpoint> m_endpoints;
    std::vector<HostRoute> m_routes;
    std::vector<HostDecl> m_hosts;
    std::map<uint32_t, uint32_t> m_threadOwners;                        // thread ID to PID
    std::map<std::pair<uint32_t, uint64_t>, std::string> m_moduleFiles; // (PID, address) to file
    std::map<TrafficKey, uint32_t> m_traffic;
};

} // namespace hv::sim
