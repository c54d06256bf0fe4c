#pragma once

// The command line of halvane-sim: serve a scenario, or talk to a running host.

#include <optional>
#include <string>
#include <vector>

namespace hv::sim {

struct CommandLine {
    enum class Action { Serve, Inject, Dump, Stop, Help, Version };
    Action action = Action::Serve;
    std::optional<std::string> scenarioFile;
    double speed = 1.0;
    double holdTimeout = 120.0;
    std::string eventText; // inject
};

struct CommandLineResult {
    std::optional<CommandLine> command;
    std::string error; // bad usage when command is empty
};

CommandLineResult parseCommandLine(const std::vector<std::string>& args);

// The event text of `inject` from its arguments: a single argument is taken as written; several are
// joined with blanks, each one that holds a blank, a quote or a backslash put back in quotes (the
// shell took the quotes away).
std::string joinEventArguments(const std::vector<std::string>& args);

std::string usageText();

} // namespace hv::sim
