/*
 * Turns the argument list into a CommandLine, checks a report folder before use and holds the help
 * text. Parsing goes left to right and stops at the first argument it cannot accept. An empty
 * result comes with error.message filled in, while a successful parse leaves the error untouched.
 * When an option is repeated, its last value wins.
 */
#include "app/CommandLine.h"

#include <filesystem>

namespace hv {
namespace {

// The match is exact and case-sensitive; an empty result leaves the wording of the error to the
// caller.
std::optional<HeadlessAnswer> parseAnswer(const std::string& text) {
    if (text == "default")
        return HeadlessAnswer::Default;
    if (text == "allow")
        return HeadlessAnswer::Allow;
    if (text == "block")
        return HeadlessAnswer::Block;
    return std::nullopt;
}

// Splits "--name=value" so that both "--answer allow" and "--answer=allow" work.
void splitInlineValue(std::string& arg, std::optional<std::string>& value) {
    // Only the first '=' splits, so "--report-dir=/tmp/a=b" becomes "--report-dir" with the value
    // "/tmp/a=b". The value must be copied out before the resize cuts it off.
    const auto eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.resize(eq);
    }
}

} // namespace

std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args, CommandLineError& error) {
    CommandLine cl;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> value;
        splitInlineValue(arg, value);
        auto takeValue = [&]() -> std::optional<std::string> {
            // An inline value wins and leaves the next argument alone. Otherwise the next argument
            // is taken and i moves on to it, so that the loop does not read the value as an option
            // of its own.
            if (value)
                return value;
            if (i + 1 < args.size())
                return args[++i];
            error.message = "option " + arg + " needs a value";
            return std::nullopt;
        };
        if (arg == "--headless") {
            cl.headless = true;
        } else if (arg == "--answer") {
            auto v = takeValue();
            if (!v)
                return std::nullopt;
            auto answer = parseAnswer(*v);
            if (!answer) {
                error.message = "--answer takes default, allow or block, not '" + *v + "'";
                return std::nullopt;
            }
            cl.answer = *answer;
        } else if (arg == "--report-dir") {
            auto v = takeValue();
            if (!v)
                return std::nullopt;
            // "--report-dir=" passes takeValue with a value that is present but empty, so
            // emptiness needs its own test here.
            if (v->empty()) {
                error.message = "--report-dir needs a folder";
                return std::nullopt;
            }
            cl.reportDir = *v;
        } else if (arg == "--learn-mail") {
            auto v = takeValue();
            if (!v)
                return std::nullopt;
            if (v->empty()) {
                error.message = "--learn-mail needs a file";
                return std::nullopt;
            }
            cl.learnMailFile = *v;
        } else if (arg == "-h" || arg == "--help") {
            cl.showHelp = true;
        } else if (arg == "--ports") {
            cl.showPorts = true;
        } else if (arg == "--version") {
            cl.showVersion = true;
        } else {
            // Quotes args[i] and not arg, which has already lost any "=value" part, so the user
            // sees the argument as typed.
            error.message = "unknown argument '" + args[i] + "' (see --help)";
            return std::nullopt;
        }
    }
    return cl;
}

std::string reportFolderProblem(const std::string& folder) {
    std::string trimmed = folder;
    // With a trailing slash, parent_path would give the folder itself: "out/" yields "out", which
    // need not exist yet. Trimmed to "out", it yields an empty parent, which stands for the
    // current folder. The size test keeps "/" whole.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    std::filesystem::path parent = std::filesystem::path(trimmed).parent_path();
    if (parent.empty())
        parent = ".";
    std::error_code error;
    // The overload with an error code does not throw; a parent that cannot be examined is reported
    // like a missing one.
    if (std::filesystem::is_directory(parent, error))
        return {};
    return "--report-dir " + folder + ": its parent folder " + parent.string() + " does not exist";
}

// The option names here are written out separately from those parseCommandLine compares, so an
// added or renamed option has to be changed in both places.
std::string commandLineUsage() {
    return "Usage: halvane [--headless] [--answer default|allow|block] [--report-dir DIR]\n"
           "\n"
           "The Halvane 6.0 firewall controller. It talks to the filter driver (here the simulated\n"
           "host halvane-sim) through the sockets in $XDG_RUNTIME_DIR/halvane/.\n"
           "\n"
           "  --headless         run without windows; alerts are answered at once\n"
           "  --answer ANSWER    how headless alerts are answered: default (the button the\n"
           "                     countdown would press), allow or block; a changed program is\n"
           "                     left unanswered by default, kept with allow, blocked with block\n"
           "  --report-dir DIR   write the firewall log and port tracking reports to DIR at exit\n"
           "                     (DIR is made if missing; its parent folder must exist)\n"
           "  --ports            print this machine's TCP and UDP ports with their owning\n"
           "                     programs, as the port list shows them, and exit\n"
           "  --learn-mail FILE  let the e-mail monitor learn the past mail of FILE, one event a\n"
           "                     line: 'SECONDS smtp COMMAND LINE' or 'SECONDS attachment'\n"
           "                     (seconds since 1970, UTC; oldest first), keep it in the data\n"
           "                     folder and exit; run it while the controller is not running\n"
           "  --version          print the version and exit\n"
           "  -h, --help         print this help and exit\n";
}

} // namespace hv
