#pragma once

// Performance monitoring in the controller: the list of performance checks with its baseline file,
// the sampling thread, and what the user-interface thread does with each pass (execution control over
// the running processes, then the performance alert for each departure).
//
// The application makes one object at start-up and drives it in this order: Load() once the rule
// base and the permission table are there, Start() after the first notification read, Stop() and
// Save() at shutdown. Everything except the sampling thread itself runs on the event loop's thread;
// the thread hands each pass over through EventLoop::post.

#include "anomaly/ExecutionControl.h"
#include "anomaly/PerfAlert.h"
#include "anomaly/PerfCheckList.h"
#include "anomaly/PerfSampler.h"
#include "inspection/Permissions.h"
#include "platform/EventLoop.h"
#include "platform/HostServices.h"
#include "rules/Apps.h"
#include "rules/ParentDecisions.h"
#include "settings/GeneralSettings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hv {

// Environment variables that shorten the sampling periods, in milliseconds, so that end-to-end runs
// of the controller see passes within moments instead of every 15 seconds.
inline constexpr char kPerfPassEnv[] = "HALVANE_PERF_PASS_MS";
inline constexpr char kPerfRestartEnv[] = "HALVANE_PERF_RESTART_MS";

// The sampling periods: the given defaults, each replaced by its environment variable when that holds
// a whole number of milliseconds from 1 to one day. Anything else in a variable is ignored.
PerfSamplerTiming perfTimingFromEnvironment(PerfSamplerTiming defaults = {});
// One such value; nothing when the text is not a whole number in that range.
[[nodiscard]] std::optional<std::chrono::milliseconds> parsePerfPeriod(const char* text);

// What the monitoring asks of the rest of the program. Every hook may be left empty: an empty
// question answers false (or "no signature"), an empty action does nothing.
struct PerfMonitoringHooks {
    // Whether the process training period runs (AppSettings::processTrainingRunning).
    std::function<bool()> inProcessTraining;
    // Ends a process, refusing the critical system processes (CDSManager::EndProcess).
    std::function<bool(uint32_t pid)> endProcess;
    // The critical system processes (CDSManager::IsSystemProcess).
    std::function<bool(const std::string& path)> isSystemProcess;
    // The program itself or a verified, trusted publisher (IsTrustedApplication).
    std::function<bool(const std::string& path)> isOwnOrTrusted;
    // The signature verdict and publisher name (PublisherVerifier::IsVerifiedPublisher).
    std::function<uint32_t(const std::string& path, std::string& publisher)> verifyPublisher;
    // Whether the performance alert is open; departures are dropped while it is.
    std::function<bool()> alertOpen;
    // The short sound that goes with the alert.
    std::function<void()> beep;
    // Shows the performance alert with these fields (the alert model's performance alert).
    std::function<void(const PerfAlertFields&)> showAlert;
    // One line about what a pass did (processes ended, executables learned), for the trace or the
    // headless controller's output.
    std::function<void(const std::string& line)> output;
    // After each save of the baseline file: empty when it was written, else the file and why not.
    std::function<void(const std::string& failure)> baselinesSaved;
};

// Where the watched applications come from, owned by the application. Any may be absent.
struct PerfMonitoringSources {
    const CHVApps* apps = nullptr;
    const ParentDecisions* parents = nullptr;
    CPermissionTable* permissions = nullptr;
};

struct PerfMonitoringConfig {
    // The baseline file; empty: "perfbsec.dat" in the data folder.
    std::string baselinePath;
    PerfSamplerTiming timing;
    // How often the baselines are saved while the program runs; zero: only by Save().
    std::chrono::milliseconds saveInterval{std::chrono::minutes(5)};
    // The clock the checks' training periods follow.
    Clock clock = systemTime;
};

class PerfMonitoring {
public:
    PerfMonitoring(EventLoop& loop, HostServices& host, PerfMonitoringSources sources,
                   PerfMonitoringHooks hooks, PerfMonitoringConfig config = {});
    ~PerfMonitoring(); // stops the thread; passes still waiting in the loop are dropped
    PerfMonitoring(const PerfMonitoring&) = delete;
    PerfMonitoring& operator=(const PerfMonitoring&) = delete;

    // Takes "PerfDetection", "PerfTraining" and "PerfThreshold"; the sampling thread sees the new
    // values from its next sample on.
    void ApplySettings(const ManagerSettings& settings);

    // Reads the baseline file; a missing or damaged one is rebuilt from the watched applications.
    void Load();
    // Starts the sampling thread and the periodic save; a second call while running does nothing.
    void Start();
    // Ends the sampling thread and the periodic save. A pass in progress skips its remaining processes.
    void Stop();
    // Writes the baseline file; false when it could not be written.
    bool Save();

    // The user accepted the departure the alert showed: the process's recent samples become part of
    // its check's baseline. False when the check is gone or holds no samples of the process.
    bool FoldIntoBaseline(const CPerfCheck* check, uint32_t pid);
    // Adds checks for applications that became watched (a remembered grant, a learned rule, an
    // executable added to the execution list) and saves.
    void RebuildCheckList();
    // Empties the check list and rebuilds it from the watched applications, so that every baseline
    // is learned anew, and saves.
    void ResetCheckList();

    // What one pass found, as the user-interface thread handles it. Public so that the pass can be
    // driven without the thread.
    void HandlePass(const PerfPassResult& pass);

    CPerfCheckList& CheckList() { return m_checks; }
    CPerfSampler& Sampler() { return m_sampler; }
    const PerfSettings& Settings() const { return m_settings; }
    bool Running() const { return m_running; }

private:
    PerfWatchSources watchSources() const;
    void postToLoop(std::function<void()> work);
    void applyExecutionControl(const PerfPassResult& pass);
    bool reportSave(bool saved) const;
    void print(const std::string& line) const;

    EventLoop& m_loop;
    PerfMonitoringSources m_sources;
    PerfMonitoringHooks m_hooks;
    PerfMonitoringConfig m_config;

    PerfSettings m_settings;
    CPerfCheckList m_checks;
    std::unique_ptr<CExecutionControl> m_execution;
    CPerfAlertRaiser m_raiser;
    CPerfSampler m_sampler;

    // Work posted by the thread carries a weak reference to this token, so a pass that reaches the
    // loop after this object is gone does nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int m_saveTimer = 0;
    bool m_running = false;
    // Whether a pass or an accepted departure changed the baselines since the periodic save last
    // wrote them. Read and written on the event loop's thread only.
    bool m_changedSinceSave = false;
};

} // namespace hv
