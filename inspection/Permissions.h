#pragma once

// The process permissions: for every application one value per operation category, and the list of
// executables that may run, both held in the permission block the driver reads, with their registry
// form, their defaults from dhv.ini and the two process-inspection settings.
//
// CPermissionTable is the permission part of the process-inspection manager: the manager owns one,
// makes its block at start-up, shares it with the driver, and releases it at shutdown. Without a block
// (it could not be made) every operation does nothing and finds nothing.
//
// Everything runs on the user-interface thread; the sampling thread hands its results over to it.

#include "driver/DeviceControl.h"
#include "inspection/PermissionBlock.h"
#include "platform/Notifier.h"
#include "platform/Registry.h"
#include "rules/Apps.h"
#include "rules/ParentDecisions.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

inline constexpr uint32_t kDefaultPiMode = 1;
inline constexpr uint32_t kDefaultDetectUnknown = 1;
// The executable named when the program's own path is unknown.
inline constexpr std::string_view kOwnExecutableName = "HV6.exe";
// The text that starts a line of permission defaults in dhv.ini.
inline constexpr std::string_view kProcessMonitorLine = "Process Monitor";

// The values of a "Process Monitor" line, or nothing when the line is no such line. The rest of the
// line after the 15 characters of its name, without surrounding white space, gives one character per
// category: "1" allowed, "0" denied, anything else (and a missing character) asks.
[[nodiscard]] std::optional<PermissionValues> parseProcessMonitorLine(std::string_view line);

// The path of a process-start item from its three text fields: the first non-empty of the third and
// the first text, else the second (a command line) cut after its first quoted part and without double
// quotes. A name that resolves to an executable on this machine becomes that executable's full path.
std::string processStartPath(Registry& reg, const std::string& first, const std::string& second,
                             const std::string& third);

struct PermissionSources {
    // What makes an application known: a rule set in the rule base, a non-zero parent decision.
    const CHVApps* apps = nullptr;
    const ParentDecisions* parents = nullptr;
    // Whether the quarantine's training runs; SmartPass never applies while it does.
    std::function<bool()> quarantineTraining;
    // The defaults file; empty: dhv.ini beside the running executable.
    std::string iniPath;
    // The program's own executable (Windows form); empty: the running executable's, and when even that
    // is unknown the path HV6.exe resolves to.
    std::string ownPath;
};

class CPermissionTable {
public:
    CPermissionTable(Registry& reg, DeviceControl& device, PermissionSources sources = {});
    ~CPermissionTable();
    CPermissionTable(const CPermissionTable&) = delete;
    CPermissionTable& operator=(const CPermissionTable&) = delete;

    // Makes the block when not yet made and loads the lists; an empty ProcessMonitor list gets the
    // permission defaults, an empty Perm2Exec list the execution defaults. Null when the block cannot
    // be made.
    PermissionBlock* CreatePermissionBlock();
    // Hands the block to the driver; false when there is no block or the driver refused it.
    bool SharePermissionBlock();
    // Full save, withdraws the block from the driver when it was shared, and unmaps it.
    void ReleasePermissionBlock();
    PermissionBlock* Block() { return m_block.get(); }
    const PermissionBlock* Block() const { return m_block.get(); }

    // Both lists and the two settings, as one transaction. `full` first deletes both keys, so that
    // removed entries disappear; otherwise values are only overwritten.
    bool SavePermissions(bool full);
    // Replaces both lists and the two settings from the registry.
    bool LoadPermissions();
    // From dhv.ini: every application (the list is rebuilt), or only the one whose key is given.
    // A missing file, or one without sections, changes and saves nothing.
    bool ApplyPermissionDefaults(std::string_view appKey = {});
    // Rebuilds the Perm2Exec list from dhv.ini, every section except SYSTEM allowed to run. A missing
    // file, or one without sections, changes and saves nothing, so the user's list is never lost.
    bool ApplyExecutionDefaults();

    // The entry index of the application, or nothing.
    std::optional<size_t> FindPermissionEntry(std::string_view path) const;
    // Sets one category (13 and 14 together), appending the entry (all values asking) when it is new.
    // Nothing for a category above 19 or a full list.
    std::optional<size_t> SetPermission(std::string_view path, uint32_t category, uint8_t value);
    bool RemovePermissionEntry(std::string_view path);
    std::optional<size_t> FindExecEntry(std::string_view path) const;
    // A decision for this run only is laid over a remembered one, which the saves keep writing: one
    // "allow once" never forgets that the user had blocked the program for good.
    std::optional<size_t> SetExecFlag(std::string_view path, uint8_t flag);
    bool RemoveExecEntry(std::string_view path);
    // Stores "PI Mode" in the block; the previous value (0 without a block).
    uint32_t SetPIMode(uint32_t value);
    void SetDetectUnknown(uint32_t value);

    bool IsKnownApplication(std::string_view path) const;
    bool SmartPassApplies(std::string_view targetPath) const;

    // The permission list changed (an entry set, added or removed, the list loaded or reset); told once
    // when the outermost change is done. The process list of the main window follows it.
    ChangeNotifier Changed;

private:
    std::optional<size_t> appendEntry(std::string_view path, const PermissionValues& values);
    void recordFileInformation(std::string_view key);
    void loadMonitorList();
    void loadExecList();
    bool applyDefaultSections(const std::vector<std::string>& sections, const class IniFile& ini,
                              std::string_view appKey);
    void applyOwnExecutable();
    std::string defaultsKey(const std::string& section);
    std::string iniPath() const;
    std::string ownPath();
    bool saveLists(bool full);

    Registry& m_reg;
    DeviceControl& m_device;
    PermissionSources m_sources;
    std::unique_ptr<PermissionBlock> m_block;
    // The remembered flags of the execution entries that hold a flag for this run only, by entry path.
    std::map<std::string, uint8_t> m_rememberedExec;
    bool m_shared = false;
};

} // namespace hv
