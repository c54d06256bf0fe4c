#pragma once

// The program's list of performance checks, which applications it watches, and the baseline file.
//
// The sampling thread feeds samples and sweeps stale rings while the user-interface thread adds
// checks, folds accepted alerts into a baseline and saves. Every operation here therefore takes the
// list's lock: an append from one thread must never move the list under the other thread's loop, and
// a fold must never mix its doubles with a sample being learned.

#include "anomaly/PerfCheck.h"
#include "inspection/PermissionBlock.h"
#include "rules/Apps.h"
#include "rules/ParentDecisions.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// One ProcessMonitor entry of the permission block: a path and its 20 category bytes.
struct PerfMonitorEntry {
    std::string path;
    PermissionValues values{};
};

// The three places the watched applications come from, looked at in this order.
struct PerfWatchSources {
    std::vector<std::string> ruleBase;                     // application keys of the rule base
    std::vector<std::pair<std::string, uint32_t>> parents; // parent decisions and their values
    std::vector<PerfMonitorEntry> processMonitor;
};

// The rule base's keys (without " System services"), the parent decisions and, when there is a
// permission block, its ProcessMonitor entries.
PerfWatchSources perfWatchSources(const CHVApps& apps, const ParentDecisions& parents,
                                  const PermissionBlock* block);

// The check name a source path gives: its file name cut at the first "."; empty when the path
// neither contains ".exe" (case as written) nor is a full path whose file name has no extension (a
// native program such as "z:\usr\bin\curl", watched as "curl"), names one of the product's own
// programs, or leaves no name.
std::string perfCheckNameOf(std::string_view path);

// True when a ProcessMonitor entry asks for performance watching: category 18 is 1, or it is 0xFF
// (not set) while one of the categories 0 to 17 is 1.
bool perfWatchedByMonitor(const PerfMonitorEntry& entry);

class CPerfCheckList {
public:
    // `filePath` is the baseline file; perfBaselinePath() gives the program's.
    CPerfCheckList(const PerfSettings& settings, std::string filePath);

    // One sample of a running process, from the sampling thread. The instance name is cut at its
    // first "." (the caller's text changes) and matched whole, without case, against the check names.
    // True when the check reports a departure: `text` then holds its description and `check` the
    // check, which stays valid until the list is emptied by LoadBaselines.
    bool UpdateSample(std::string& instanceName, uint32_t pid, uint32_t processorTime, uint32_t timeStamp,
                      uint32_t threadCount, std::string& text, const CPerfCheck** check = nullptr);
    // The end of a sampling pass: every check drops the rings its processes did not update.
    void DropStaleRings();

    // The user accepted a departure of `check` for the process: its ring becomes part of the
    // baseline. False when the check is no longer in the list or has no ring for the PID.
    bool FoldIntoBaseline(const CPerfCheck* check, uint32_t pid);

    // Adds a check for every watched application that has none, appended in source order, then saves;
    // false when the file could not be written.
    bool SyncCheckList(const PerfWatchSources& sources);
    // Empties the list, then SyncCheckList: every baseline learned so far is forgotten and each
    // watched application starts training anew (the reset of every setting to its default). A check
    // an open alert still names is no longer found, so its answer folds nothing.
    bool ResetCheckList(const PerfWatchSources& sources);

    // Replaces the list with the file's checks. A missing or unreadable file leaves the list empty and
    // rebuilt by SyncCheckList, which writes a new file; the trace says why one that exists could not
    // be read (a FIFO in its place, say). A damaged one (a record cut short, a length
    // beyond the file, a value no baseline holds, such as a training start in the year 3000 or later)
    // keeps the checks read whole before the damage, says in the trace how many were kept and
    // dropped, and is completed and written anew by SyncCheckList.
    void LoadBaselines(const PerfWatchSources& sources);
    // Writes the whole list so that the file holds either the old or the new list in full, readable by
    // its owner alone. False when it could not be written; callers carry on either way.
    bool SaveBaselines() const;

    // The first check whose name equals `name` cut at its first "." (the caller's text changes).
    // The caller holds the lock.
    CPerfCheck* FindCheck(std::string& name) const;
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock(m_lock); }
    // The checks in list order; the caller holds the lock.
    const std::vector<std::unique_ptr<CPerfCheck>>& Checks() const { return m_checks; }
    const std::string& FilePath() const { return m_filePath; }

private:
    CPerfCheck* FindCut(std::string_view name) const;
    void AddIfMissing(std::string_view path);
    bool SaveLocked() const;

    const PerfSettings* m_settings;
    std::string m_filePath;
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<CPerfCheck>> m_checks;
};

// "perfbsec.dat" in the program's data folder.
std::string perfBaselinePath();

} // namespace hv
