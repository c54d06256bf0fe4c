#include "filterdriver/DeviceServer.h"
#include "platform/Environment.h"
#include "platform/NamedEvent.h"
#include "platform/PrintableText.h"
#include "platform/ProgramVersion.h"
#include "settings/ProductEvents.h"
#include "sim/CommandLine.h"
#include "sim/DriveFiles.h"
#include "sim/ScenarioFile.h"
#include "sim/SimHost.h"

#include <csignal>
#include <iostream>
#include <memory>
#include <vector>

namespace {

hv::sim::DeviceServer* g_server = nullptr;

void onSignal(int) {
    if (g_server)
        g_server->stop();
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// Every message may carry text from outside (a path, a scenario's words, a peer's request), so it is
// written with its control bytes escaped.
void say(std::ostream& out, const std::string& message) {
    out << hv::printableText(message) << std::endl;
}

// The simulated host also stands in for the product's other component, the service that owns the
// events the controller sets at start, at mode changes and at exit: holding them lets the controller
// start without waiting for that component and lets observers see each event being set.
std::vector<std::unique_ptr<hv::NamedEvent>> holdComponentEvents() {
    std::vector<std::unique_ptr<hv::NamedEvent>> held;
    for (const char* name : {hv::kExitEventName, hv::kFilteringOnEventName, hv::kFilteringOffEventName,
                             hv::kSessionEndEventName, hv::kStartedEventName})
        if (auto event = hv::NamedEvent::create(name))
            held.push_back(std::move(event));
    return held;
}

// Until the server runs, SIGTERM and SIGINT end the program at once, whatever it inherited: reading
// a scenario from a named pipe waits for the pipe's writer, and the signals that stop the server end
// that wait as well.
void endOnSignalsWhileStarting() {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
}

int serve(const hv::sim::CommandLine& cmd) {
    hv::sim::Scenario scenario;
    if (cmd.scenarioFile) {
        endOnSignalsWhileStarting();
        const hv::sim::ScenarioFileResult file = hv::sim::readScenarioFile(
            *cmd.scenarioFile, [](const std::string& line) { say(std::cerr, "halvane-sim: " + line); });
        if (!file.ok) {
            say(std::cerr, "halvane-sim: " + file.error);
            return 1;
        }
        hv::sim::ScenarioParseResult parsed = hv::sim::parseScenario(file.text, *cmd.scenarioFile);
        if (parsed.errors.empty())
            parsed.errors =
                hv::sim::createDriveFiles(parsed.scenario, hv::driveCDirectory(), *cmd.scenarioFile);
        for (const std::string& error : parsed.errors)
            say(std::cerr, error);
        if (!parsed.errors.empty())
            return 1;
        scenario = std::move(parsed.scenario);
    }
    // A push takes the controller its own time whatever the speed: the packets of its moment in
    // mode 0 are held for up to one second of the wall clock.
    hv::sim::SimHost host(std::move(scenario), cmd.holdTimeout,
                          hv::filterdriver::kPushHoldSeconds * cmd.speed);
    hv::sim::DeviceServer server(host, cmd.speed,
                                 [](const std::string& line) { say(std::cout, "halvane-sim: " + line); });
    if (std::string error = server.start(hv::runtimeDirectory()); !error.empty()) {
        say(std::cerr, "halvane-sim: " + error);
        return 1;
    }
    g_server = &server;
    installSignalHandlers();
    const auto componentEvents = holdComponentEvents();
    // Scripts and tests wait for this line rather than polling for the sockets.
    say(std::cout, "halvane-sim: serving in " + hv::runtimeDirectory());
    server.run();
    g_server = nullptr;
    return 0;
}

int talk(const std::string& command, bool printBody) {
    return hv::filterdriver::runControlCommand("halvane-sim", hv::runtimeDirectory(), command, printBody,
                                               std::cout, std::cerr);
}

} // namespace

int main(int argc, char** argv) {
    const hv::sim::CommandLineResult parsed =
        hv::sim::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.command) {
        say(std::cerr, "halvane-sim: " + parsed.error);
        std::cerr << hv::sim::usageText();
        return 2;
    }
    const hv::sim::CommandLine& cmd = *parsed.command;
    switch (cmd.action) {
    case hv::sim::CommandLine::Action::Help:
        std::cout << hv::sim::usageText();
        return 0;
    case hv::sim::CommandLine::Action::Version:
        std::cout << hv::versionLine("halvane-sim") << '\n';
        return 0;
    case hv::sim::CommandLine::Action::Inject:
        return talk("inject " + cmd.eventText, false);
    case hv::sim::CommandLine::Action::Dump:
        return talk("dump", true);
    case hv::sim::CommandLine::Action::Stop:
        return talk("stop", false);
    case hv::sim::CommandLine::Action::Serve:
        break;
    }
    return serve(cmd);
}
