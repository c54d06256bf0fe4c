/*
 * Chooses which applications get a performance check and keeps the list of checks in step with one
 * baseline file. Source paths shrink to bare names, and a sample's instance name is cut the same
 * way before it is looked up, so programs in different folders can share a check. The operations
 * that sample, sync, load and save take the lock themselves and then call helpers that expect it
 * held, because the mutex is not recursive. Syncing only appends; checks leave the list only when
 * a reset or a load replaces it.
 */
#include "anomaly/PerfCheckList.h"

#include "anomaly/PerfArchive.h"
#include "driver/ExecEntryPath.h"
#include "platform/AsciiCase.h"
#include "platform/Diagnostics.h"
#include "platform/Files.h"

#include <algorithm>

namespace hv {

namespace {

// Without a dot, find gives npos and substr then keeps the whole name; "tool.v2.exe" becomes
// "tool".
std::string_view cutAtDot(std::string_view name) {
    return name.substr(0, name.find('.'));
}

} // namespace

PerfWatchSources perfWatchSources(const CHVApps& apps, const ParentDecisions& parents,
                                  const PermissionBlock* block) {
    PerfWatchSources sources;
    for (const auto& app : apps) {
        if (!app->IsSystemServices()) {
            sources.ruleBase.push_back(app->m_path);
        }
    }
    sources.parents.assign(parents.begin(), parents.end());
    // A null block fails the first test, so it is never dereferenced and simply adds no entries.
    for (size_t i = 0; block != nullptr && i < block->monitorCount(); ++i) {
        PerfMonitorEntry entry{block->monitorKey(i), {}};
        std::ranges::copy(block->monitorValues(i), entry.values.begin());
        sources.processMonitor.push_back(std::move(entry));
    }
    return sources;
}

std::string perfCheckNameOf(std::string_view path) {
    const size_t slash = path.rfind('\\');
    const std::string_view fileName = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A native program of this host has no extension at all; it is watched under its file name, as
    // the counters name its processes. Only a full path names one: the keys "system" and
    // " system services" of the permission list are no programs. Any extension but ".exe" marks no
    // program either.
    const bool native = slash != std::string_view::npos && lacksExtension(fileName);
    if (path.find(".exe") == std::string_view::npos && !native) {
        return {};
    }
    // Tested on the uncut file name, since the cut would also turn a name such as "HV6.other.exe"
    // into "HV6".
    if (isOwnPerfProgram(fileName)) {
        return {};
    }
    // A file name that starts with "." leaves an empty name, which would match instance names that
    // start with "." as well: no check is made for it.
    return std::string(cutAtDot(fileName));
}

bool perfWatchedByMonitor(const PerfMonitorEntry& entry) {
    const uint8_t category = entry.values[kCategoryAllOperations];
    if (category == kPermAllowed) {
        return true;
    }
    // Any other explicit value settles the answer as no, even when a single category is allowed.
    if (category != kPermAsk) {
        return false;
    }
    // The span stops before the overall category, so the last of the 20 bytes, number 19, is not
    // consulted either.
    const auto others = std::span(entry.values).first(kCategoryAllOperations);
    return std::ranges::any_of(others, [](uint8_t value) { return value == kPermAllowed; });
}

std::string perfBaselinePath() {
    return dataFolder() + kPerfBaselineFile;
}

CPerfCheckList::CPerfCheckList(const PerfSettings& settings, std::string filePath)
    : m_settings(&settings), m_filePath(std::move(filePath)) {}

CPerfCheck* CPerfCheckList::FindCut(std::string_view name) const {
    for (const auto& check : m_checks) {
        if (equalsIgnoreCase(check->m_name, name)) {
            return check.get();
        }
    }
    return nullptr;
}

CPerfCheck* CPerfCheckList::FindCheck(std::string& name) const {
    // Shrinking in place reuses the caller's buffer, so a lookup during sampling allocates
    // nothing.
    name.resize(cutAtDot(name).size());
    return FindCut(name);
}

bool CPerfCheckList::UpdateSample(std::string& instanceName, uint32_t pid, uint32_t processorTime,
                                  uint32_t timeStamp, uint32_t threadCount, std::string& text,
                                  const CPerfCheck** check) {
    const std::lock_guard guard(m_lock);
    CPerfCheck* found = FindCheck(instanceName);
    // Samples of unwatched programs end here; `check` is written only on a departure, so the
    // caller must initialise it.
    if (found == nullptr || !found->UpdateSample(pid, processorTime, timeStamp, threadCount, text)) {
        return false;
    }
    if (check != nullptr) {
        *check = found;
    }
    return true;
}

void CPerfCheckList::DropStaleRings() {
    const std::lock_guard guard(m_lock);
    for (const auto& check : m_checks) {
        check->DropStaleRings();
    }
}

bool CPerfCheckList::FoldIntoBaseline(const CPerfCheck* check, uint32_t pid) {
    const std::lock_guard guard(m_lock);
    // The pointer is compared as an address and not dereferenced until it is found in the list,
    // because an alert may still hold a check that a reset has deleted.
    const auto found =
        std::ranges::find_if(m_checks, [check](const auto& held) { return held.get() == check; });
    return found != m_checks.end() && (*found)->FoldIntoBaseline(pid);
}

void CPerfCheckList::AddIfMissing(std::string_view path) {
    const std::string name = perfCheckNameOf(path);
    // The comparison ignores case, so "c:\a\Tool.exe" followed by "d:\b\TOOL.exe" yields one
    // check, named "Tool" after the first.
    if (name.empty() || FindCut(name) != nullptr) {
        return;
    }
    // Each check has its own allocation, so growth of the vector moves only the owning pointers
    // and a check handed out by UpdateSample stays where it is.
    m_checks.push_back(std::make_unique<CPerfCheck>(name, *m_settings));
}

bool CPerfCheckList::SyncCheckList(const PerfWatchSources& sources) {
    const std::lock_guard guard(m_lock);
    for (const std::string& path : sources.ruleBase) {
        AddIfMissing(path);
    }
    for (const auto& [path, value] : sources.parents) {
        if (value == kParentAllowed) {
            AddIfMissing(path);
        }
    }
    for (const PerfMonitorEntry& entry : sources.processMonitor) {
        if (perfWatchedByMonitor(entry)) {
            AddIfMissing(entry.path);
        }
    }
    // The file is written even when nothing was added, which is how a reset or a failed load
    // replaces its contents.
    return SaveLocked();
}

bool CPerfCheckList::ResetCheckList(const PerfWatchSources& sources) {
    {
        // The inner scope frees the lock before SyncCheckList takes it again; holding it across
        // the call would deadlock. A sample arriving in between finds no check and is discarded.
        const std::lock_guard guard(m_lock);
        m_checks.clear();
    }
    return SyncCheckList(sources);
}

void CPerfCheckList::LoadBaselines(const PerfWatchSources& sources) {
    {
        const std::lock_guard guard(m_lock);
        m_checks.clear();
        std::string problem;
        const auto bytes = readWholeFile(m_filePath, kPerfFileLimit, &problem);
        if (!bytes && !problem.empty())
            trace("%s cannot be read: %s; the baselines start again", m_filePath.c_str(), problem.c_str());
        if (bytes) {
            PerfBaselineRead read = decodePerfBaselines(*bytes, *m_settings, perfTimeLimit());
            // Taken while `read` is still whole, before its checks are moved out.
            const size_t dropped = read.dropped();
            m_checks = std::move(read.checks);
            // An intact file is used as it stands: the sources are not consulted, so an
            // application missing from it gets its check only from a SyncCheckList call.
            if (!read.damaged) {
                return;
            }
            trace("%s is damaged: %zu baselines kept, %zu dropped", m_filePath.c_str(), m_checks.size(),
                  dropped);
        }
    }
    // The watched applications whose baselines were lost start training again.
    SyncCheckList(sources);
}

// The caller holds the lock, so the list cannot change while it is being encoded.
bool CPerfCheckList::SaveLocked() const {
    return writeOwnerOnlyFile(m_filePath, encodePerfBaselines(m_checks));
}

bool CPerfCheckList::SaveBaselines() const {
    const std::lock_guard guard(m_lock);
    return SaveLocked();
}

} // namespace hv
