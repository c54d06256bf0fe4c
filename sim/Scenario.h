#pragma once

// A scenario of the simulated host: the machine as it stands at time 0 and a timeline of events.
// Addresses are kept in host byte order (first octet most significant), as they are written.

#include "filterdriver/Packet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace hv::sim {

// The simulator is one host of the shared driver: its code names the driver's packets, tables and
// decisions as its own.
using namespace filterdriver;

struct SmtpEvent {
    uint32_t pid = 0;
    std::string line;
};

struct AttachmentEvent {
    uint32_t pid = 0;
};

struct OpEvent {
    uint32_t pid = 0;
    uint8_t type = 0;
    std::vector<uint32_t> params; // at most six
};

struct StartEvent {
    uint32_t pid = 0;
    uint32_t parent = 0;
    std::string path;
};

struct ExitEvent {
    uint32_t pid = 0;
};

struct LoadEvent {
    uint32_t pid = 0;
    double cpuPercent = 0;
    std::optional<uint32_t> threads;
};

struct ChangedEvent {
    std::string path;
};

using Event = std::variant<PacketEvent, SmtpEvent, AttachmentEvent, OpEvent, StartEvent, ExitEvent, LoadEvent,
                           ChangedEvent>;

struct TimedEvent {
    double at = 0; // seconds of scenario time
    int line = 0;
    Event event;
};

struct ProcessDecl {
    uint32_t pid = 0;
    uint32_t parent = 0;
    std::string path;
    double cpuSeconds = 0;
    uint32_t threads = 1;
};

struct RouteDecl {
    uint32_t destination = 0;
    uint32_t mask = 0;
};

struct EndpointDecl {
    bool tcp = true;
    uint32_t localAddress = 0;
    uint16_t localPort = 0;
    uint32_t remoteAddress = 0;
    uint16_t remotePort = 0;
    uint32_t pid = 0;
    bool listening = false;
};

struct HostDecl {
    std::string name;
    uint32_t address = 0;
};

// A thread of a process, so that the owner of its ID can be asked.
struct ThreadDecl {
    uint32_t tid = 0;
    uint32_t pid = 0;
    int line = 0;
};

// A module (a DLL or the program file itself) loaded in a process: the driver names a module by its
// load address in that process, and the file at that address can be asked.
struct ModuleDecl {
    uint32_t pid = 0;
    uint32_t address = 0;
    std::string path; // Windows form, as written
    int line = 0;
};

struct FileDecl {
    std::string windowsPath;             // "C:\..." as written
    std::vector<std::string> components; // the parts below C:, case as written
    std::optional<std::string> copyFrom; // host path of the content, if any
    int line = 0;
};

struct Scenario {
    std::vector<ProcessDecl> processes;
    std::vector<RouteDecl> routes;
    std::vector<EndpointDecl> endpoints;
    std::vector<HostDecl> hosts;
    std::vector<FileDecl> files;
    std::vector<ThreadDecl> threads;
    std::vector<ModuleDecl> modules;
    std::vector<TimedEvent> timeline; // sorted by time, equal times in file order
};

// Parses a whole scenario; a UTF-8 byte order mark before it is skipped. Every error is reported as
// "FILE:LINE: reason"; the scenario is only usable when the error list is empty.
struct ScenarioParseResult {
    Scenario scenario;
    std::vector<std::string> errors;
};
ScenarioParseResult parseScenario(const std::string& text, const std::string& fileName);

// Parses the text of one event (the part after "at T"), as `halvane-sim inject` takes it.
struct EventParseResult {
    std::optional<Event> event;
    std::string error; // set when event is empty
};
EventParseResult parseEvent(const std::string& text);

// Splits "C:\A\B" into {"A", "B"}; nothing when the path is not on drive C: or has an empty,
// "." or ".." component (which would leave the drive folder).
std::optional<std::vector<std::string>> driveCComponents(const std::string& windowsPath);

} // namespace hv::sim
