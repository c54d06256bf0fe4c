#pragma once

// The controller's command line. The program has few switches of its own: the headless mode that
// tests, benchmarks and servers use, the answer it gives to alerts there, and where it leaves its
// reports.

#include "settings/HeadlessAnswer.h"

#include <optional>
#include <string>
#include <vector>

namespace hv {

struct CommandLine {
    bool headless = false;
    HeadlessAnswer answer = HeadlessAnswer::Default;
    std::string reportDir; // empty: no reports at exit
    bool showHelp = false;
    bool showVersion = false;
    bool showPorts = false;    // print this machine's ports with their owners and exit
    std::string learnMailFile; // a transcript of past mail for the e-mail monitor to learn, then exit
};

struct CommandLineError {
    std::string message; // one line, without the program name
};

// Parses argv[1..]. Unknown switches, a missing or bad value and stray arguments are errors.
[[nodiscard]] std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args,
                                                          CommandLineError& error);

std::string commandLineUsage();

// Why a report folder cannot be used, or empty when it can. The folder itself is made at exit if it is
// missing, but only it: a parent that does not exist (or is not a folder) is a mistyped path, and
// the reports would otherwise land in a tree of folders nobody asked for.
std::string reportFolderProblem(const std::string& folder);

} // namespace hv
