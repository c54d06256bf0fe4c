// Scenario files and injected events come from outside the program: any text must parse to a
// scenario or to errors, never crash. A scenario without errors gives every thread and module to a
// process of its own, and the machine it describes answers for each one of a declared process.

#include "sim/MachineModel.h"
#include "sim/Scenario.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <variant>

namespace {

// The processes of a scenario: those declared and those its timeline starts.
std::set<uint32_t> processIds(const hv::sim::Scenario& scenario) {
    std::set<uint32_t> pids;
    for (const hv::sim::ProcessDecl& process : scenario.processes)
        pids.insert(process.pid);
    for (const hv::sim::TimedEvent& event : scenario.timeline)
        if (const auto* start = std::get_if<hv::sim::StartEvent>(&event.event))
            pids.insert(start->pid);
    return pids;
}

void checkThreadsAndModules(const hv::sim::Scenario& scenario) {
    const std::set<uint32_t> pids = processIds(scenario);
    std::set<uint32_t> declared;
    for (const hv::sim::ProcessDecl& process : scenario.processes)
        declared.insert(process.pid);
    hv::sim::MachineModel machine;
    machine.load(scenario);
    std::set<uint32_t> tids;
    for (const hv::sim::ThreadDecl& thread : scenario.threads) {
        if (thread.tid == 0 || !pids.count(thread.pid) || !tids.insert(thread.tid).second)
            __builtin_trap();
        if (declared.count(thread.pid) && machine.threadOwner(thread.tid) != thread.pid)
            __builtin_trap();
    }
    for (const hv::sim::ModuleDecl& module : scenario.modules) {
        if (module.address == 0 || module.path.empty() || !pids.count(module.pid))
            __builtin_trap();
        if (declared.count(module.pid) && machine.moduleFile(module.pid, module.address) != module.path)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const hv::sim::ScenarioParseResult scenario = hv::sim::parseScenario(text, "fuzz.scn");
    for (const hv::sim::FileDecl& file : scenario.scenario.files)
        if (file.components.empty())
            __builtin_trap();
    if (scenario.errors.empty())
        checkThreadsAndModules(scenario.scenario);
    const size_t newline = text.find('\n');
    hv::sim::parseEvent(text.substr(0, newline));
    return 0;
}
