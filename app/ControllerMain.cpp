#include "app/ControllerMain.h"

#include "app/CommandLine.h"
#include "app/ExitCodes.h"
#include "app/HV4App.h"
#include "app/InstalledResources.h"
#include "app/LearnMail.h"
#include "logging/PortTracking.h"
#include "logging/ServiceNames.h"
#include "platform/Diagnostics.h"
#include "platform/EventLoop.h"
#include "platform/ExitSignals.h"
#include "platform/InstallLayout.h"
#include "platform/ProcHostServices.h"
#include "platform/ProgramVersion.h"
#include "platform/Registry.h"

#include <cstdio>
#include <iostream>

namespace {

// An exit signal ends the program the ordinary way; the end of the desktop session runs the
// end-of-session path.
void onSignal(int fd, hv::CHV4App& app) {
    for (const hv::ExitRequest request : hv::takeExitRequests(fd)) {
        if (request == hv::ExitRequest::EndSession)
            app.endSession();
        else
            app.requestExit();
    }
}

// The port list of this machine itself, read from /proc: owners are found through the processes'
// socket descriptors, so programs of other users show without an owner unless run as root.
int printPorts() {
    hv::ProcHostServices host;
    hv::HostPortOwners owners(host);
    hv::ServiceNames names;
    names.loadInstalled();
    for (const std::string& line : hv::portListLines(hv::refillPortList(host, &owners, &names)))
        std::puts(line.c_str());
    return 0;
}

// A damaged installation is said before anything else, so that what it breaks later is explained.
void reportMissingResources() {
    for (const std::string& path : hv::missingResources(hv::resourceFolder())) {
        const std::string note = path + " is missing: the installation is incomplete";
        std::cout << "halvane: " << note << std::endl;
        hv::trace("%s", note.c_str());
    }
}

// The settings store, after saying what opening it found: a damaged file recovered, or a store that
// can only be read. Null, said on standard error, when it cannot be opened at all.
std::unique_ptr<hv::Registry> openSettingsStore() {
    const std::string directory = hv::defaultRegistryDirectory();
    hv::RegistryOpenReport report;
    auto registry = hv::openSqliteRegistry(directory, &report);
    for (const std::string& note : report.notes) {
        std::cout << "halvane: " << note << std::endl;
        hv::trace("%s", note.c_str());
    }
    if (!registry) {
        std::fprintf(stderr, "halvane: cannot open the settings store in %s: %s\n", directory.c_str(),
                     report.error.c_str());
        hv::trace("cannot open the settings store in %s: %s", directory.c_str(), report.error.c_str());
    }
    return registry;
}

} // namespace

namespace hv {

int controllerMain(int argc, char** argv, const DesktopFactory& makeDesktop) {
    std::vector<std::string> args(argv + 1, argv + argc);
    hv::CommandLineError error;
    auto options = hv::parseCommandLine(args, error);
    if (!options) {
        std::fprintf(stderr, "halvane: %s\n", error.message.c_str());
        return hv::kExitUsage;
    }
    if (options->showHelp) {
        std::fputs(hv::commandLineUsage().c_str(), stdout);
        return 0;
    }
    if (options->showPorts)
        return printPorts();
    if (!options->learnMailFile.empty())
        return hv::learnMailHistory(options->learnMailFile, std::cout, std::cerr);
    if (options->showVersion) {
        std::puts(hv::versionLine("halvane").c_str());
        return 0;
    }

    if (!options->reportDir.empty()) {
        if (const std::string problem = hv::reportFolderProblem(options->reportDir); !problem.empty()) {
            std::fprintf(stderr, "halvane: %s\n", problem.c_str());
            return hv::kExitUsage;
        }
    }

    reportMissingResources();
    const int signalFd = hv::blockExitSignals();
    auto registry = openSettingsStore();
    if (!registry)
        return hv::kExitSettingsStore;
    // The desktop, when this run has one, brings its own loop; the headless run polls.
    std::unique_ptr<hv::Desktop> desktop = makeDesktop ? makeDesktop(argc, argv, *options) : nullptr;
    std::unique_ptr<hv::EventLoop> pollLoop = desktop ? nullptr : hv::makePollEventLoop();
    hv::EventLoop& loop = desktop ? desktop->loop() : *pollLoop;
    hv::CHV4App app(*options, loop, *registry,
                    [](const std::string& line) { std::cout << "halvane: " << line << std::endl; });
    app.setDesktop(desktop.get());
    app.setExitSignals(signalFd);
    // Every fatal start-up failure has been reported by now; its code says which it was. A start-up
    // that an exit signal ended has run the shutdown; the signal is then taken as in the run, so
    // that the end of a session is still told.
    if (!app.start()) {
        if (app.startInterrupted())
            onSignal(signalFd, app);
        return app.startFailure();
    }
    if (signalFd >= 0)
        loop.watchReadable(signalFd, [&] { onSignal(signalFd, app); });
    return app.run();
}

} // namespace hv
