#pragma once

// The rule manager: the one object, alive for the whole run, that owns the rule base, the zone
// settings and the parent decisions, keeps the filter driver's tables in step with them, and offers
// what the notification handling and the user interface ask of the rule base.
//
// The driver's tables are never updated in place: every push rebuilds a whole table and sends it while
// the driver is held in filter mode 0 (allow all), then gives the driver back the mode it had.
//
// A change the user asked to remember (a remembered answer, an edited rule set, a filter mode, a
// switch) is written to the registry when it is made, in one transaction with whatever it rewrites,
// so that a crash right after the answer loses nothing. SaveAll still writes everything at exit.
//
// Everything here runs on the user-interface thread; host names are resolved on a thread of their
// own whose result comes back through the event loop (CHostResolver).

#include "driver/DeviceControl.h"
#include "logging/Packet.h"
#include "platform/HostServices.h"
#include "platform/Notifier.h"
#include "platform/Registry.h"
#include "rules/Apps.h"
#include "rules/DriverTables.h"
#include "rules/HostResolver.h"
#include "rules/ParentDecisions.h"
#include "rules/Zones.h"
#include "settings/GeneralSettings.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// Sent last in every parent list: the session manager, which starts everything else.
inline constexpr char kSessionManagerParent[] = "\\systemroot\\system32\\smss.exe";

struct ManagerOptions {
    // The default-rule file imported on a first start; empty: dhv.ini beside the executable.
    std::string defaultRulesPath;
    ShortPathFunction shortPath = defaultShortPath();
    // Runs a task on the user-interface thread (EventLoop::post). Without it host names are resolved
    // synchronously during LoadAll.
    CHostResolver::Post post;
};

// What AddLearnedRule made of an answer.
struct LearnedRule {
    CHVApp* app = nullptr;
    CHVAppResource* rule = nullptr; // the rule that now stands for the answer
    bool isNewRule = false;
};

class CHVManager {
public:
    // The device is opened and closed by the caller (start-up and exit); the manager only sends
    // through it.
    CHVManager(Registry& reg, DeviceControl& device, HostServices& host, ManagerOptions options = {});
    ~CHVManager();
    CHVManager(const CHVManager&) = delete;
    CHVManager& operator=(const CHVManager&) = delete;

    // The start-up load: on a first start (no Applications key) the current profile is reset and the
    // default rules are imported; otherwise the zones are loaded, a profile matching the present
    // networks is chosen and host names are resolved. Then the rule base, settings and parent
    // decisions are loaded and everything is pushed, with the filter mode and the two switches.
    void LoadAll();

    void PushAll(); // PushSites, PushRules, PushParents
    // Everything LoadAll gave the driver, again, from what is in memory: the tables, the filter mode
    // and the two switches. For a driver that restarted and holds none of it.
    void PushToDriver();
    void PushRules();
    void PushSites();
    // Every allowed parent (remembered or for this run) in map order, then the session manager. The
    // list is as long as it needs to be: a parent left out would have every application it starts
    // blocked although the user allowed it.
    void PushParents();

    // Restoring the default rules (dhv.ini, or the file the options name). Each reloads the rule base
    // from the store afterwards, so the collection holds exactly what is stored; rules given for this
    // run only are gone with it.
    //
    // Every application's defaults: the Applications key is replaced by the file's rules, then reloaded
    // and pushed. A file that cannot be read replaces nothing; the rule base is still reloaded and
    // pushed. False when nothing was imported.
    bool RestoreDefaultRules();
    // One application's defaults: the rule base is saved first (so that no other application loses a
    // change), then only the application's section is imported, then the rule base is reloaded and
    // pushed. An application the file has no section for keeps its rules. False when nothing was
    // imported.
    bool RestoreDefaultRules(std::string_view appKey);
    // The default parent decisions: the map is rebuilt from the file's parent lines (decisions for this
    // run only go with it), stored, and the parent list pushed. False when the file could not be read;
    // the decisions are then unchanged.
    bool RestoreDefaultParents();
    // The import and reload of RestoreDefaultRules() without the push: for a caller that pushes once,
    // later, after changing more (the main window's reset of every setting).
    bool ReimportDefaultRules();

    // Resolves the host names of the site lists again (after a host name was added to a list or the
    // levels changed) and pushes the site table when the addresses are in. With a post function the
    // names resolve on a thread of their own and a resolution still running is overtaken; without
    // one they resolve at once.
    void StartHostResolution();

    // Zones, rule base, settings and parent decisions, in one transaction.
    bool SaveAll();
    // SaveAll, then the driver is left in mode 0. Host-name resolutions still running are dropped.
    void Shutdown();

    // False, and nothing changed, for a profile outside 0-2. The choice is stored at once.
    bool SetProfile(int profile);
    // Stores the mode (at once, in the registry too) and sends it. With `announce`, the filtering-off
    // event (mode 0) or the filtering-on event (modes 1-3) is set when another component holds it.
    // False, and nothing changed, for a mode above 3, which the driver does not know.
    bool SetFilterMode(uint32_t mode, bool announce);
    // The stored mode, with training (3) reported as filter (2).
    uint32_t GetFilterMode() const;
    void SetBlockMail(uint32_t value);
    void SetBlockAllExcept(uint32_t value);

    // Makes a rule from an answered application alert (see LearnedRules.h): the application is added
    // when new, with its file identity recorded under `infoKey`. A remembered answer is stored at once.
    // The caller pushes afterwards. `app` is null when the packet names no application.
    LearnedRule AddLearnedRule(const CHVPacket& packet, bool allow, bool persistent,
                               const std::string& infoKey, bool merge);
    // Gives the application the allow-all or deny-all pair of rules (added when new, with its identity
    // recorded). Remembered rules are stored at once. The caller pushes afterwards.
    CHVApp* SetAppAllOrNothing(std::string_view key, bool persistent, bool allow, bool clear);
    // Stores an application's rule set as the rule editor left it, in one transaction.
    bool StoreApp(CHVApp& app);
    // Records a parent decision (kParentAllowed, kParentThisRunOnly), stores it unless it is for this
    // run only, and pushes the parent list.
    void SetParentDecision(std::string_view path, uint32_t value);

    // Whether an application alert is to be raised for the packet; `alertFlag` is set to 1 when it is.
    // For a packet of an allowed parent that the driver blocked, the parent list is pushed again, or,
    // when the parent process is not the allowed application, the packet's parent path becomes that
    // process's image path.
    bool AppAlertNeeded(CHVPacket& packet, uint32_t& alertFlag);

    bool IsFirstStart() const { return m_firstStart; }
    CHVApps& Apps() { return m_apps; }
    ZoneSettings& Zones() { return m_zones; }
    ManagerSettings& Settings() { return m_settings; }
    ParentDecisions& Parents() { return m_parents; }
    // Applications with an open or queued alert; kept by the alert windows.
    std::map<std::string, uint32_t>& PendingAlerts() { return m_pendingAlerts; }

    // What the views of the rule base hear. Every change of the rule base, the zones or the sites ends
    // with a push, and RulesChanged is told once the outermost push is done; SwitchesChanged when the
    // filter mode, Block Mail or Block All Except was set.
    ChangeNotifier RulesChanged;
    ChangeNotifier SwitchesChanged;

private:
    void ChooseProfile();
    void ResolveHostNames();
    void SendSwitches();
    bool ImportDefaults(unsigned modeBits, std::string_view filter);
    std::string DefaultRulesPath() const;
    bool StoreDword(const char* key, const char* name, uint32_t value);

    Registry& m_reg;
    DeviceControl& m_device;
    HostServices& m_host;
    ManagerOptions m_options;
    ManagerSettings m_settings;
    ZoneSettings m_zones;
    CHVApps m_apps;
    std::map<std::string, uint32_t> m_pendingAlerts;
    ParentDecisions m_parents;
    std::unique_ptr<CHostResolver> m_resolver;
    bool m_firstStart = false;
};

} // namespace hv
