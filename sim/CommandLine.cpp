/*
 * Turns the arguments of halvane-sim into either a filled command or an error text, without
 * touching files or the running host. A first argument of inject, dump or stop picks the short
 * path, where the rest is event text or must be empty. Otherwise the options are read left to
 * right over the defaults, and the first bad one ends the parse.
 */
#include "sim/CommandLine.h"

#include <charconv>
#include <cmath>

namespace hv::sim {

namespace {

std::optional<double> positiveNumber(const std::string& s) {
    double value = 0;
    const char* last = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), last, value, std::chars_format::fixed);
    // The whole text must be consumed, so "2x" and "1e3" are refused, as the fixed format stops at
    // the letter. The finite test is needed because from_chars also accepts "inf" and "nan".
    if (s.empty() || ec != std::errc() || ptr != last || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

std::string quoteArgument(const std::string& arg) {
    // An empty argument is quoted too, as "", or it would vanish from the joined text.
    if (!arg.empty() && arg.find_first_of(" \t\"\\") == std::string::npos)
        return arg;
    std::string out = "\"";
    for (char c : arg)
        out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
}

CommandLineResult usage(const std::string& error) {
    return {std::nullopt, error};
}

} // namespace

std::string joinEventArguments(const std::vector<std::string>& args) {
    if (args.size() == 1)
        return args[0];
    std::string text;
    for (const std::string& arg : args)
        text += (text.empty() ? "" : " ") + quoteArgument(arg);
    return text;
}

CommandLineResult parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cmd;
    if (!args.empty() && (args[0] == "inject" || args[0] == "dump" || args[0] == "stop")) {
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (args[0] == "inject") {
            if (rest.empty())
                return usage("inject needs an event");
            cmd.action = CommandLine::Action::Inject;
            cmd.eventText = joinEventArguments(rest);
            // Checked after joining, so a line break in any argument is caught, a single unquoted
            // one included.
            if (cmd.eventText.find_first_of("\r\n") != std::string::npos)
                return usage("an event is one line");
        } else {
            if (!rest.empty())
                return usage(args[0] + " takes no arguments");
            cmd.action = args[0] == "dump" ? CommandLine::Action::Dump : CommandLine::Action::Stop;
        }
        return {cmd, {}};
    }
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Returns at once: later arguments go unchecked, but an error before this one has already
        // won.
        if (a == "--help" || a == "-h" || a == "--version") {
            cmd.action = a == "--version" ? CommandLine::Action::Version : CommandLine::Action::Help;
            return {cmd, {}};
        }
        const bool takesValue = a == "--scenario" || a == "--speed" || a == "--hold-timeout";
        if (!takesValue)
            return usage("unknown argument '" + a + "'");
        if (i + 1 >= args.size())
            return usage(a + " needs a value");
        // The next argument is taken whatever it looks like, so "--scenario --speed" names a file
        // "--speed". A repeated option overwrites the earlier value.
        const std::string& value = args[++i];
        if (a == "--scenario") {
            cmd.scenarioFile = value;
            continue;
        }
        const auto number = positiveNumber(value);
        if (!number)
            return usage(a + " needs a positive number, not '" + value + "'");
        (a == "--speed" ? cmd.speed : cmd.holdTimeout) = *number;
    }
    return {cmd, {}};
}

// The default of 120 stated here repeats CommandLine::holdTimeout and must change with it.
std::string usageText() {
    return "usage: halvane-sim [--scenario FILE] [--speed X] [--hold-timeout SECONDS]\n"
           "       halvane-sim inject EVENT\n"
           "       halvane-sim dump\n"
           "       halvane-sim stop\n"
           "       halvane-sim --version\n"
           "\n"
           "Serves the simulated driver and host services in the runtime folder until SIGTERM or\n"
           "SIGINT. --speed scales the scenario's time; held process operations are let through\n"
           "after --hold-timeout seconds of scenario time (default 120). inject runs one event on the\n"
           "running host, dump prints its state as JSON, stop ends it.\n"
           "Exit codes: 0 done, 1 failure (no running host, a bad scenario or event), 2 bad usage.\n";
}

} // namespace hv::sim
