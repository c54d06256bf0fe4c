#include "app/HV4App.h"

#include "app/CrashHandler.h"
#include "app/ExitCodes.h"
#include "settings/ProductEvents.h"

#include <string>

namespace hv {
namespace {

CHV4App* g_application = nullptr;

void runCrashShutdown() {
    if (g_application)
        g_application->crashShutdown();
}

} // namespace

CHV4App* currentApplication() {
    return g_application;
}

CHV4App::CHV4App(const CommandLine& options, EventLoop& loop, Registry& registry, Output output)
    : m_parts(options, loop, registry, std::move(output)) {
    g_application = this;
    m_parts.store.setSaveAll([this] { m_shutdown.saveSettingsStore(); });
}

CHV4App::~CHV4App() {
    // Everything that calls back into the rule base or the policy goes first.
    m_parts.windowCommands.reset();
    m_parts.perf.reset();
    m_parts.events.reset();
    if (g_application == this) {
        setCrashDriverStop(nullptr);
        setCrashInstanceEvent(nullptr);
        g_application = nullptr;
    }
}

// Start-up: nothing is made before one instance is claimed, the crash path is ready and the
// preconditions hold (StartupPreconditions); the steps that make the parts and set them to work are
// the start-up sequence's.
bool CHV4App::start() {
    StartupSequence::initialiseFramework();
    if (!m_parts.instance.claim(m_parts.output, m_parts.desktop)) {
        m_startFailure = kExitAlreadyRunning;
        return false;
    }
    installCrashPath();
    if (!m_preconditions.reachDriver()) {
        m_startFailure = kExitNoDriver;
        return false;
    }
    if (!m_preconditions.waitForComponent())
        return endStartup();
    m_startup.makeParts();
    m_startup.beginRunning();
    m_parts.started = true;
    m_parts.output.print("started: filter mode " +
                         std::to_string(m_parts.manager->Settings().m_firewallStatus));
    return true;
}

// From here on a crash leaves the driver allowing all traffic, lets go of the instance event and runs
// the saves of the shutdown routine (crashShutdown).
void CHV4App::installCrashPath() {
    setCrashShutdownHook(&runCrashShutdown);
    setCrashDriverStop(&m_parts.device.emergencyStop());
    setCrashInstanceEvent(m_parts.instance.event());
    installCrashHandler();
}

// Asked to end during start-up: the program ends the way every run ends, with the driver allowing all
// traffic, and nothing of the half-made start is saved.
bool CHV4App::endStartup() {
    m_startInterrupted = true;
    m_startFailure = kExitDone;
    m_parts.output.print("asked to end during start-up");
    shutdown();
    return false;
}

int CHV4App::run() {
    const int code = m_parts.loop.run();
    shutdown();
    return code == 0 && m_parts.saveFailures.anyUnsaved() ? kExitUnsavedChanges : code;
}

void CHV4App::requestExit() {
    m_parts.loop.quit(0);
}

void CHV4App::shutdown() {
    m_shutdown.run();
}

void CHV4App::crashShutdown() {
    m_shutdown.crash();
}

void CHV4App::endSession() {
    shutdown();
    setNamedEvent(kSessionEndEventName);
    m_parts.loop.quit(0);
}

} // namespace hv
