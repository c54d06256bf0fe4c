/*
 * Connects the performance sampler to the event loop. The sampler measures on its own thread and
 * posts each finished pass to the loop, where blocked processes are dealt with first and alerts
 * raised after. Baselines are saved by a timer that has work only while m_changedSinceSave is set.
 * Posted work holds a weak reference to m_alive, so a pass that arrives after destruction is
 * dropped.
 */
#include "app/PerfMonitoring.h"

#include "app/CrashHandler.h"
#include "platform/FatalSignals.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace hv {
namespace {

constexpr int64_t kLongestPeriodMs = 24LL * 60 * 60 * 1000;

PerfAlertHooks alertHooks(const PerfMonitoringHooks& hooks) {
    PerfAlertHooks alert;
    alert.alertOpen = hooks.alertOpen;
    alert.isSystemProcess = hooks.isSystemProcess;
    alert.isOwnOrTrusted = hooks.isOwnOrTrusted;
    alert.verifyPublisher = hooks.verifyPublisher;
    alert.beep = hooks.beep;
    alert.show = hooks.showAlert;
    return alert;
}

// Calling an empty std::function throws, so both hooks are wrapped: without them training counts
// as off and no process counts as ended.
ExecutionControlHooks executionHooks(const PerfMonitoringHooks& hooks) {
    ExecutionControlHooks exec;
    exec.inProcessTraining = [training = hooks.inProcessTraining] { return training && training(); };
    exec.endProcess = [end = hooks.endProcess](uint32_t pid) { return end && end(pid); };
    return exec;
}

} // namespace

// Accepts the text only if all of it is a number from 1 to 86400000 (24 hours). "250" gives 250
// ms, while "250ms", "0" and "86400001" give nothing.
std::optional<std::chrono::milliseconds> parsePerfPeriod(const char* text) {
    if (!text || !*text)
        return std::nullopt;
    const char* end = text + std::strlen(text);
    int64_t value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end || value < 1 || value > kLongestPeriodMs)
        return std::nullopt;
    return std::chrono::milliseconds(value);
}

// Each variable is judged alone: one that is unset or malformed keeps its default and does not
// affect the other.
PerfSamplerTiming perfTimingFromEnvironment(PerfSamplerTiming defaults) {
    if (const auto pass = parsePerfPeriod(std::getenv(kPerfPassEnv)))
        defaults.pass = *pass;
    if (const auto restart = parsePerfPeriod(std::getenv(kPerfRestartEnv)))
        defaults.restart = *restart;
    return defaults;
}

// Members are initialised in the order of their declaration, so m_settings and m_config must be
// declared before m_checks, and m_hooks before m_raiser, which is built from it.
PerfMonitoring::PerfMonitoring(EventLoop& loop, HostServices& host, PerfMonitoringSources sources,
                               PerfMonitoringHooks hooks, PerfMonitoringConfig config)
    : m_loop(loop), m_sources(sources), m_hooks(std::move(hooks)), m_config(std::move(config)),
      m_checks(m_settings, m_config.baselinePath.empty() ? perfBaselinePath() : m_config.baselinePath),
      m_raiser(sources.apps, sources.permissions, alertHooks(m_hooks)),
      m_sampler(
          host, m_checks, [this](std::function<void()> work) { postToLoop(std::move(work)); },
          [this](const PerfPassResult& pass) { HandlePass(pass); }) {
    if (m_config.clock)
        m_settings.m_clock = m_config.clock;
    // Without a permission table there is no execution control, and applyExecutionControl does
    // nothing.
    if (m_sources.permissions)
        m_execution = std::make_unique<CExecutionControl>(*m_sources.permissions, executionHooks(m_hooks));
    m_sampler.m_timing = m_config.timing;
}

// The sampler is stopped before the token goes, and work still queued on the loop then finds the
// token expired and leaves the destroyed object alone.
PerfMonitoring::~PerfMonitoring() {
    Stop();
    m_alive.reset();
}

void PerfMonitoring::ApplySettings(const ManagerSettings& settings) {
    m_settings.m_perfDetection = settings.m_perfDetection;
    m_settings.m_perfTraining = settings.m_perfTraining;
    m_settings.m_perfThreshold = settings.m_perfThreshold;
}

// Absent sources are replaced by empty ones, so that the check list can be built before, or
// without, a rule base.
PerfWatchSources PerfMonitoring::watchSources() const {
    static const CHVApps kNoApps;
    static const ParentDecisions kNoParents;
    const PermissionBlock* block = m_sources.permissions ? m_sources.permissions->Block() : nullptr;
    return perfWatchSources(m_sources.apps ? *m_sources.apps : kNoApps,
                            m_sources.parents ? *m_sources.parents : kNoParents, block);
}

void PerfMonitoring::Load() {
    m_checks.LoadBaselines(watchSources());
}

void PerfMonitoring::Start() {
    if (m_running)
        return;
    m_running = true;
    m_sampler.Start();
    // The periodic save runs only while the baselines changed since it last wrote them: at first,
    // and then after passes or accepted departures.
    m_changedSinceSave = true;
    // An interval of zero means no periodic save at all.
    if (m_config.saveInterval.count() > 0)
        m_saveTimer = m_loop.addTimer(
            m_config.saveInterval,
            [this] {
                // A failed save leaves the flag set, so the next interval tries again.
                if (Save())
                    m_changedSinceSave = false;
            },
            [this] { return m_changedSinceSave; });
}

// Works without a preceding Start, as the destructor relies on; a timer id of 0 means there is
// none to cancel. Nothing is saved here, so a caller that wants the latest baselines kept must
// call Save itself.
void PerfMonitoring::Stop() {
    m_sampler.Stop();
    if (m_saveTimer)
        m_loop.cancelTimer(m_saveTimer);
    m_saveTimer = 0;
    m_running = false;
}

bool PerfMonitoring::Save() {
    return reportSave(m_checks.SaveBaselines());
}

// On failure the reason is taken from errno, so no other call may come between the save and this
// one.
bool PerfMonitoring::reportSave(bool saved) const {
    if (m_hooks.baselinesSaved)
        m_hooks.baselinesSaved(saved ? std::string() : m_checks.FilePath() + ": " + std::strerror(errno));
    return saved;
}

bool PerfMonitoring::FoldIntoBaseline(const CPerfCheck* check, uint32_t pid) {
    m_changedSinceSave = true;
    return m_checks.FoldIntoBaseline(check, pid);
}

void PerfMonitoring::RebuildCheckList() {
    reportSave(m_checks.SyncCheckList(watchSources()));
}

// The flag is set first, so that if this save fails the periodic one still has work to do.
void PerfMonitoring::ResetCheckList() {
    m_changedSinceSave = true;
    reportSave(m_checks.ResetCheckList(watchSources()));
}

void PerfMonitoring::postToLoop(std::function<void()> work) {
    // The sampling thread posts each pass: the crash path's tests crash it here, holding the lock.
    if (const int signal = testCrashSignal("sampling")) {
        const auto lock = m_checks.Lock();
        crashNow(signal);
    }
    // The token is tested on the loop's thread but not held while the work runs, so this object
    // must be destroyed on that same thread.
    m_loop.post([alive = std::weak_ptr<bool>(m_alive), work = std::move(work)] {
        if (alive.lock())
            work();
    });
}

// Departures were measured before execution control ran, so an alert can name a process that has
// just been ended. A line is printed only for a departure the raiser accepts.
void PerfMonitoring::HandlePass(const PerfPassResult& pass) {
    m_changedSinceSave = true;
    applyExecutionControl(pass);
    for (const PerfDeparture& departure : pass.departures) {
        if (m_raiser.Raise(departure))
            print("performance alert: " + departure.path + " (PID " + std::to_string(departure.pid) + ")");
    }
}

void PerfMonitoring::applyExecutionControl(const PerfPassResult& pass) {
    if (!m_execution || pass.processes.empty())
        return;
    const ExecutionControlOutcome outcome = m_execution->Apply(pass.processes);
    if (outcome.ended)
        print("execution control: ended " + std::to_string(outcome.ended) + " blocked process(es)");
    if (outcome.learned)
        print("execution control: learned " + std::to_string(outcome.learned) + " executable(s)" +
              (outcome.saved ? ", saved" : ", not saved"));
}

void PerfMonitoring::print(const std::string& line) const {
    if (m_hooks.output)
        m_hooks.output(line);
}

} // namespace hv
