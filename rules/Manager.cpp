/*
 * Keeps three copies of the firewall's state in step: the objects in memory, the registry and the
 * driver's tables. A change goes to memory first, is stored if it is to be remembered, and is then
 * sent to the driver, either by the method itself or by a push the caller makes afterwards. The
 * table pushes compile from memory and run under DriverModeHold, while change objects on the two
 * notifiers tell the views. LoadAll has to run first, since the other methods work on what it
 * loaded; Shutdown comes last.
 */
#include "rules/Manager.h"

#include "platform/AsciiCase.h"
#include "platform/Diagnostics.h"
#include "platform/InstallLayout.h"
#include "platform/NamedEvent.h"
#include "platform/RegistryValues.h"
#include "rules/DefaultRules.h"
#include "rules/FileIdentity.h"
#include "rules/LearnedRules.h"
#include "rules/NetworkDetection.h"
#include "rules/RuleBaseStore.h"
#include "rules/SiteTable.h"
#include "settings/ProductEvents.h"

namespace hv {

namespace {

constexpr unsigned kFirstStartImport = kImportRules | kImportParents;

// Holds the driver in filter mode 0 for the life of the object and then gives it back the mode it
// had. When the driver does not say which mode it has, it gets the manager's mode back, so that a
// push never leaves it allowing everything by accident.
class DriverModeHold {
public:
    // The current mode is read in the initializer list, before the body switches to mode 0; read
    // any later, it would be 0 and the driver would stay open.
    DriverModeHold(DeviceControl& device, uint32_t fallback)
        : m_device(device), m_saved(device.getFilterMode().value_or(fallback)) {
        m_device.setFilterMode(kModeAllowAll);
    }
    ~DriverModeHold() { m_device.setFilterMode(m_saved); }
    DriverModeHold(const DriverModeHold&) = delete;
    DriverModeHold& operator=(const DriverModeHold&) = delete;

private:
    DeviceControl& m_device;
    uint32_t m_saved;
};

bool isKind(uint8_t kind, std::initializer_list<uint8_t> kinds) {
    for (uint8_t k : kinds) {
        if (kind == k)
            return true;
    }
    return false;
}

// Packet kinds that AppAlertNeeded tells apart: 3, 10 and 12 end without an alert, while 11 leads
// to the check of the parent decision.
constexpr uint8_t kBlockedKind = 3;
constexpr uint8_t kRestrictedZoneKind = 10;
constexpr uint8_t kUnallowedParentKind = 11;
constexpr uint8_t kMailBlockedKind = 12;

} // namespace

// Only keeps the references, so the registry, the device and the host services must outlive the
// manager. Nothing is read or sent until LoadAll.
CHVManager::CHVManager(Registry& reg, DeviceControl& device, HostServices& host, ManagerOptions options)
    : m_reg(reg), m_device(device), m_host(host), m_options(std::move(options)) {}

// Members go in reverse order of declaration, so m_resolver stops its threads before the zone
// settings they report to disappear. Nothing is saved here; that is Shutdown's work.
CHVManager::~CHVManager() = default;

void CHVManager::LoadAll() {
    // Asked before the import, which itself writes rules to the registry.
    m_firstStart = !RuleBaseExists(m_reg);
    if (m_firstStart) {
        m_zones.ResetCurrentProfile(m_host);
        ImportDefaults(kFirstStartImport, "");
    } else {
        m_zones.LoadZones(m_reg);
        ChooseProfile();
        // With a post function this returns before the names are resolved: PushAll below sends the
        // sites as they stand, and the completion callback sends them again.
        ResolveHostNames();
    }
    // Needed on both paths, because an import puts its rules into the registry and not into
    // m_apps.
    LoadRuleBase(m_reg, m_apps);
    m_settings.load(m_reg);
    // The import of a first start was handed this same map; it is emptied so that it holds just
    // what the store gives back.
    m_parents.clear();
    LoadParents(m_reg, m_parents);
    PushAll();
    // Must follow PushAll: each push gives the driver back the mode it had before, which need not
    // be the one just loaded.
    m_device.setFilterMode(m_settings.m_firewallStatus);
    SendSwitches();
    // The mode is already set; this call is for the filtering-off event, which the plain device
    // call does not raise.
    if (m_settings.m_firewallStatus == kModeAllowAll)
        SetFilterMode(kModeAllowAll, true);
    if (m_firstStart)
        SaveAll();
}

std::string CHVManager::DefaultRulesPath() const {
    return m_options.defaultRulesPath.empty() ? resourceFile("dhv.ini") : m_options.defaultRulesPath;
}

// An empty filter takes the whole file, a section name only that section. Parents go into
// m_parents, but m_apps is not touched, so callers that import rules must reload it.
bool CHVManager::ImportDefaults(unsigned modeBits, std::string_view filter) {
    return ImportDefaultRules(m_reg, m_parents, modeBits, filter, DefaultRulesPath());
}

bool CHVManager::ReimportDefaultRules() {
    const bool imported = ImportDefaults(kImportRules, "");
    LoadRuleBase(m_reg, m_apps);
    return imported;
}

bool CHVManager::RestoreDefaultRules() {
    const bool imported = ReimportDefaultRules();
    PushAll();
    return imported;
}

bool CHVManager::RestoreDefaultRules(std::string_view appKey) {
    // Looked up before anything is saved, so an application without a section returns with nothing
    // written or pushed.
    const std::string section = DefaultRuleSection(m_reg, appKey, DefaultRulesPath());
    if (section.empty())
        return false;
    SaveAll();
    const bool imported = ImportDefaults(kImportRules, section);
    LoadRuleBase(m_reg, m_apps);
    PushAll();
    return imported;
}

bool CHVManager::RestoreDefaultParents() {
    const bool imported = ImportDefaults(kImportParents, "");
    PushParents();
    return imported;
}

void CHVManager::StartHostResolution() {
    ResolveHostNames();
    // With a post function the push belongs to the completion callback; one made here would send
    // the old addresses.
    if (!m_options.post)
        PushSites();
}

// Keeps the current profile when it has no unknown networks among the present ones, and also when
// no other profile matches. Unlike SetProfile it neither stores the choice nor pushes.
void CHVManager::ChooseProfile() {
    if (UnknownNetworks(m_zones, m_zones.CurrentProfile(), m_host).Addresses().empty())
        return;
    const int detected = DetectProfile(m_zones, m_host);
    if (detected != kNoProfile)
        m_zones.SetCurrentProfile(detected);
}

void CHVManager::ResolveHostNames() {
    if (!m_options.post) {
        // The qualifier is required: inside the class the member of the same name hides the free
        // function.
        hv::ResolveHostNames(m_zones, m_host);
        return;
    }
    // One resolver serves all later calls, so that a new Start can overtake a resolution begun by
    // an earlier one.
    if (!m_resolver)
        m_resolver = std::make_unique<CHostResolver>(m_host, m_options.post);
    // Capturing `this` is sound because the manager owns the resolver, whose destruction drops
    // results still waiting.
    m_resolver->Start(m_zones, [this] { PushSites(); });
}

void CHVManager::SendSwitches() {
    m_device.setBlockMail(m_settings.m_blockMail != 0);
    m_device.setBlockAllExcept(m_settings.m_blockAllExcept != 0);
}

// The mode goes after the tables, since a restarted driver would otherwise get back whatever mode
// it came up with.
void CHVManager::PushToDriver() {
    PushAll();
    m_device.setFilterMode(m_settings.m_firewallStatus);
    SendSwitches();
}

void CHVManager::PushAll() {
    // The outer change encloses those opened by PushSites and PushRules, so listeners hear once
    // for the whole push.
    auto change = RulesChanged.Change();
    PushSites();
    PushRules();
    PushParents();
}

void CHVManager::PushRules() {
    auto change = RulesChanged.Change();
    // Compiled before the hold begins, so that mode 0 lasts only for the two sends. Both tables
    // come from one compilation and belong together.
    const DriverTables tables = CompileDriverTables(m_apps, m_zones.GetLevels(), m_options.shortPath);
    DriverModeHold hold(m_device, m_settings.m_firewallStatus);
    m_device.setRuleTable(tables.rules);
    m_device.setAppTable(tables.apps);
}

void CHVManager::PushSites() {
    auto change = RulesChanged.Change();
    // Declared after `change` and therefore destroyed first: the driver has its mode back before
    // listeners are told.
    DriverModeHold hold(m_device, m_settings.m_firewallStatus);
    std::vector<uint8_t> kept;
    const std::optional<uint32_t> held = m_device.getSiteCount();
    // The driver's own entries must be read before the table is cleared below, or they would be
    // lost. No answer, or a count of 0, means there is nothing to keep.
    if (held && *held > 0) {
        if (const auto table = m_device.getSiteTable())
            kept = KeepDriverOwnedSites(*table);
    }
    m_device.setSiteTable({});
    const ZoneSiteLists& lists = m_zones.CurrentSites();
    // With no effective site and nothing kept, the cleared table is already the right one.
    if (CountEffective(lists) == 0 && kept.empty())
        return;
    m_device.setSiteTable(BuildSiteTable(lists, kept));
}

// Opens no change on RulesChanged, so a parent push on its own is not announced to the views.
void CHVManager::PushParents() {
    std::vector<std::string> paths;
    for (const auto& [path, value] : m_parents) {
        if (value & kParentAllowed)
            paths.push_back(path);
    }
    paths.emplace_back(kSessionManagerParent);
    DriverModeHold hold(m_device, m_settings.m_firewallStatus);
    m_device.setParents(paths);
}

// The steps run in order and the first failure ends the work with false, leaving the later ones
// untried.
bool CHVManager::SaveAll() {
    return m_reg.transaction([&] {
        if (!m_zones.SaveZones(m_reg) || !SaveRuleBase(m_reg, m_apps))
            return false;
        // The settings refuse to be written while the product is being removed; the rest still is.
        if (!m_settings.save(m_reg) && !productMarkedForRemoval(m_reg))
            return false;
        return SaveParents(m_reg, m_parents);
    });
}

// The resolver goes first, so that no late result can push sites after the driver is set to mode
// 0. That mode is sent straight to the device: m_settings keeps the user's mode, and the next
// start restores it.
void CHVManager::Shutdown() {
    m_resolver.reset();
    SaveAll();
    m_device.setFilterMode(kModeAllowAll);
}

// The key is created first, and the value is written only if that succeeded.
bool CHVManager::StoreDword(const char* key, const char* name, uint32_t value) {
    return m_reg.transaction([&] {
        return m_reg.createKey(RegRoot::CurrentUser, key) == RegStatus::Ok &&
               writeDword(m_reg, RegRoot::CurrentUser, key, name, value) == RegStatus::Ok;
    });
}

bool CHVManager::SetProfile(int profile) {
    if (!m_zones.SetCurrentProfile(profile))
        return false;
    StoreDword(kFirewallKey, "Profile", uint32_t(profile));
    // The site table comes from the current profile's lists and the rule table depends on the zone
    // levels, so everything is sent again.
    PushAll();
    return true;
}

bool CHVManager::SetFilterMode(uint32_t mode, bool announce) {
    if (mode > kModeTraining)
        return false;
    // Opened after the range check, so a refused mode tells no listener.
    auto change = SwitchesChanged.Change();
    m_settings.m_firewallStatus = mode;
    StoreDword(kGeneralSettingsKey, "Firewall Status", mode);
    m_device.setFilterMode(mode);
    if (announce)
        setNamedEvent(mode == kModeAllowAll ? kFilteringOffEventName : kFilteringOnEventName);
    return true;
}

uint32_t CHVManager::GetFilterMode() const {
    return m_settings.m_firewallStatus == kModeTraining ? kModeFilter : m_settings.m_firewallStatus;
}

// The value is kept and stored as given, while the driver gets only on or off: 2 is stored as 2
// and sent as true.
void CHVManager::SetBlockMail(uint32_t value) {
    auto change = SwitchesChanged.Change();
    m_settings.m_blockMail = value;
    StoreDword(kGeneralSettingsKey, "BlockMail", value);
    m_device.setBlockMail(value != 0);
}

void CHVManager::SetBlockAllExcept(uint32_t value) {
    auto change = SwitchesChanged.Change();
    m_settings.m_blockAllExcept = value;
    StoreDword(kGeneralSettingsKey, "BlockAllExcept", value);
    m_device.setBlockAllExcept(value != 0);
}

LearnedRule CHVManager::AddLearnedRule(const CHVPacket& packet, bool allow, bool persistent,
                                       const std::string& infoKey, bool merge) {
    LearnedRule result;
    if (packet.m_appPath.empty())
        return result;
    CHVApp* app = m_apps.FindApp(packet.m_appPath);
    const bool newApp = app == nullptr;
    if (newApp)
        app = m_apps.AddNewApp(packet.m_appPath);
    const LearnedRuleOutcome outcome =
        MergeLearnedRule(*app, MakeLearnedRule(packet, allow, persistent, m_zones), merge);
    // Three cases: changed stored rules are written, with the file identity if the application is
    // new; a new application with an answer for this run only has just its identity recorded; a
    // known one with such an answer, and no stored rule replaced, writes nothing.
    if (outcome.storedRulesChanged)
        StoreAppRules(m_reg, *app, newApp ? &infoKey : nullptr);
    else if (newApp)
        recordFileIdentity(m_reg, *app, infoKey);
    result.app = app;
    result.rule = outcome.rule;
    result.isNewRule = outcome.isNewRule;
    return result;
}

// An empty key names the registry's default value, where the " System services" rule set is stored:
// a rule set under it would overwrite theirs. It comes from a driver or a caller that could not name
// the program, and is refused.
CHVApp* CHVManager::SetAppAllOrNothing(std::string_view key, bool persistent, bool allow, bool clear) {
    if (key.empty()) {
        trace("SetAppAllOrNothing: refused an empty application key");
        return nullptr;
    }
    CHVApp* app = m_apps.FindApp(key);
    const bool newApp = app == nullptr;
    if (newApp)
        app = m_apps.AddNewApp(key);
    const bool changed = AddAllOrNothingRules(*app, persistent, allow, clear);
    // Same choice as in AddLearnedRule, except that the identity goes under the rule base's own
    // information key.
    if (changed)
        StoreAppRules(m_reg, *app, newApp ? &RuleBaseInfoKey() : nullptr);
    else if (newApp)
        recordFileIdentity(m_reg, *app, RuleBaseInfoKey());
    return app;
}

// Refuses an empty path for the reason given at SetAppAllOrNothing. No identity key is passed.
bool CHVManager::StoreApp(CHVApp& app) {
    if (app.m_path.empty()) {
        trace("StoreApp: refused an empty application key");
        return false;
    }
    return StoreAppRules(m_reg, app);
}

// An empty path is a parent the driver could not name; allowed, it would become an empty entry of the
// driver's parent list. It is refused.
void CHVManager::SetParentDecision(std::string_view path, uint32_t value) {
    if (path.empty()) {
        trace("SetParentDecision: refused an empty parent path");
        return;
    }
    // AppAlertNeeded looks decisions up through parentKey as well; a path stored in any other form
    // would not be found there.
    const std::string key = parentKey(path);
    m_parents[key] = value;
    StoreParentDecision(m_reg, key, value);
    PushParents();
}

// Runs from cheap tests on the packet to the parent decision, and leaves `alertFlag` alone
// whenever it returns false. TCP or UDP packets that pass every test raise the alert.
bool CHVManager::AppAlertNeeded(CHVPacket& packet, uint32_t& alertFlag) {
    const uint8_t kind = packet.m_kind;
    if (isKind(kind, {kBlockedKind, kRestrictedZoneKind, kMailBlockedKind}) || packet.m_initiating == 0 ||
        isKind(kind, {kXmasScanKind, kNullScanKind, kFinScanKind}))
        return false;
    if (packet.m_appPath.empty() || equalsIgnoreCase(packet.m_appPath, "System"))
        return false;
    if (packet.m_protocol != kProtocolTcp && packet.m_protocol != kProtocolUdp)
        return false;
    // Packets of other kinds skip the parent check and go straight to the alert, as does a parent
    // with no decision yet.
    if (isKind(kind, {kUnallowedParentKind, kRestrictedParentKind})) {
        if (packet.m_parentPath.empty())
            return false;
        const auto decision = m_parents.find(parentKey(packet.m_parentPath));
        if (decision != m_parents.end()) {
            // The user has already refused this parent, so the block stands and there is nothing
            // to ask.
            if ((decision->second & kParentAllowed) == 0)
                return false;
            // The driver blocked a parent the user allowed. When the parent process really is that
            // application the driver's list is stale: send it again. Otherwise another program stands
            // in the parent's place, and it is the one to ask about. A driver that cannot say which
            // image the parent runs leaves the question to the user.
            const std::optional<std::string> image = m_device.processPath(packet.m_parentPid);
            if (image && equalsIgnoreCase(*image, packet.m_parentPath)) {
                PushParents();
                return false;
            }
            // The alert then names the program actually running; without an image the packet keeps
            // the path it came with.
            if (image)
                packet.m_parentPath = *image;
        }
    }
    alertFlag = 1;
    return true;
}

} // namespace hv
