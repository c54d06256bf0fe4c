#pragma once

// The quarantine: every activity the user refused for good (process operations, executables, network
// accesses, uses of an application as a parent), kept beside the permission lists and the rule base
// under its own registry root. An activity found here is refused at once. Each record is written to
// the registry the moment it is made; removals become permanent with the next SaveQuarantine.
//
// The lock serialises ReloadQuarantine, RecordRefusal, RecordNetworkRefusal and SaveQuarantine. Other
// code reads and changes the lists directly from the user-interface thread, holding Lock() when it may
// meet one of those calls on another thread.

#include "inspection/PermissionBlock.h"
#include "logging/Packet.h"
#include "platform/Registry.h"
#include "rules/Apps.h"
#include "rules/ParentDecisions.h"
#include "rules/Zones.h"
#include "settings/GeneralSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace hv {

inline constexpr char kQuarantineRoot[] = "SOFTWARE\\NVL, Inc.\\Halvane 6.0\\Quarantine\\";
// A quarantined parent use.
inline constexpr uint32_t kParentQuarantined = 2;
// The notification kind of a parent-process event.
inline constexpr uint8_t kParentProcessKind = 11;

// A refused process-inspection item: a category 0-19, or kProcessStartType with the started
// executable's path (see processStartPath).
struct RefusalItem {
    uint32_t type = 0;
    std::string path;
    uint32_t pid = 0;
};

class CQuarantine {
public:
    CQuarantine(Registry& reg, const AppSettings& settings);
    ~CQuarantine();
    CQuarantine(const CQuarantine&) = delete;
    CQuarantine& operator=(const CQuarantine&) = delete;

    void ReloadQuarantine();
    // Records a remembered refusal; whether anything changed.
    bool RecordRefusal(const RefusalItem& item);
    // Records a refused network access (the allowing rule it would need) or parent use (kind 11);
    // whether something new was stored.
    bool RecordNetworkRefusal(const CHVPacket& packet, const ZoneSettings& zones);
    // Rewrites the whole subtree from memory, as one transaction.
    bool SaveQuarantine();
    // Runs `change` on the lists under the lock and, when it reports a change, saves the quarantine:
    // a release or a mark the user gave is stored at once, so a crash cannot bring back what the
    // user undid. Whether something changed and was saved.
    bool ChangeAndSave(const std::function<bool(CQuarantine&)>& change);
    bool InQuarantineTraining() const;

    CHVApps& Apps() { return m_apps; }
    PermissionBlock& Table() { return *m_table; }
    ParentDecisions& Parents() { return m_parents; }
    const std::string& Root() const { return m_root; }
    std::mutex& Lock() { return m_lock; }

private:
    std::string key(const char* subKey) const { return m_root + subKey; }
    bool recordCategory(uint32_t category, const std::string& path);
    bool recordExecution(const std::string& path);
    bool recordParentUse(const CHVPacket& packet);
    bool recordNetworkRule(const CHVPacket& packet, const ZoneSettings& zones);
    void loadMonitorList();
    void loadExecList();
    bool saveAll();

    Registry& m_reg;
    const AppSettings& m_settings;
    CHVApps m_apps;
    std::unique_ptr<PermissionBlock> m_table;
    std::string m_tableRoot;
    ParentDecisions m_parents;
    std::string m_parentRoot;
    std::string m_root = kQuarantineRoot;
    std::mutex m_lock;
};

} // namespace hv
