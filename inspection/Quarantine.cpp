#include "inspection/Quarantine.h"

#include "inspection/PermissionStore.h"
#include "platform/RegistryValues.h"
#include "rules/App.h"
#include "rules/ExecutableSearch.h"
#include "rules/FileIdentity.h"
#include "rules/LearnedRules.h"
#include "rules/RuleKeys.h"
#include "rules/RuleStore.h"

namespace hv {
namespace {

constexpr char kAppsInfoSubKey[] = "AppsInfo";
constexpr char kAppsParentSubKey[] = "AppsParent";

} // namespace

CQuarantine::CQuarantine(Registry& reg, const AppSettings& settings)
    : m_reg(reg), m_settings(settings), m_table(PermissionBlock::createPrivate()) {}

CQuarantine::~CQuarantine() = default;

void CQuarantine::ReloadQuarantine() {
    std::lock_guard lock(m_lock);
    m_tableRoot = m_root;
    m_parentRoot = m_root;
    loadMonitorList();
    loadExecList();
    loadApps(m_reg, m_apps, key(kApplicationsSubKey), key(kAppsInfoSubKey));
    m_parents.clear();
    loadParentDecisions(m_reg, m_parents, key(kAppsParentSubKey));
}

// The system pseudo-process is saved as the key's default value and loads back under its own key; any
// other name without a backslash is a bare file name that must resolve to an executable here.
void CQuarantine::loadMonitorList() {
    m_table->clearMonitor();
    forEachStoredValue(m_reg, key(kProcessMonitorSubKey),
                       [&](const std::string& name, const RegValue& value) {
                           std::string path = name.empty() ? std::string(kSystemEntryKey) : name;
                           if (path.find('\\') == std::string::npos && !name.empty())
                               path = ResolveExecutableName(m_reg, path);
                           const std::optional<PermissionValues> values = decodeMonitorValue(value);
                           if (!path.empty() && values && !m_table->findMonitor(path))
                               m_table->appendMonitor(path, *values);
                       });
}

void CQuarantine::loadExecList() {
    m_table->clearExec();
    forEachStoredValue(m_reg, key(kPerm2ExecSubKey), [&](const std::string& name, const RegValue& value) {
        const std::optional<uint8_t> flag = decodeExecValue(value);
        if (!name.empty() && flag)
            setExecEntry(*m_table, name, *flag);
    });
}

bool CQuarantine::RecordRefusal(const RefusalItem& item) {
    std::lock_guard lock(m_lock);
    if (item.type == kProcessStartType)
        return recordExecution(item.path);
    if (item.type >= kCategoryCount || item.path.empty())
        return false;
    return recordCategory(item.type, item.path);
}

// A category already decided (0 or 1) stays as it is: the refusal is recorded once.
bool CQuarantine::recordCategory(uint32_t category, const std::string& path) {
    std::optional<size_t> index = m_table->findMonitor(path);
    if (index && m_table->monitorValues(*index)[category] != kPermAsk)
        return false;
    if (!index) {
        PermissionValues values;
        values.fill(kPermAsk);
        index = m_table->appendMonitor(path, values);
        if (!index)
            return false;
    }
    setCategoryValue(m_table->monitorValues(*index), category, kPermAllowed);
    writeMonitorValue(m_reg, key(kProcessMonitorSubKey), m_table->monitorKey(*index),
                      m_table->monitorValues(*index));
    return true;
}

bool CQuarantine::recordExecution(const std::string& path) {
    if (const std::optional<size_t> index = m_table->findExec(path)) {
        const bool changed = m_table->execFlag(*index) != kExecAllowed;
        m_table->setExecFlag(*index, kExecAllowed);
        return changed;
    }
    const std::optional<size_t> index = setExecEntry(*m_table, path, kExecAllowed);
    if (!index)
        return false;
    writeExecValue(m_reg, key(kPerm2ExecSubKey), m_table->execPath(*index), kExecAllowed);
    return true;
}

bool CQuarantine::ChangeAndSave(const std::function<bool(CQuarantine&)>& change) {
    bool changed = false;
    {
        std::lock_guard lock(m_lock);
        changed = change(*this);
    }
    // SaveQuarantine takes the lock itself.
    return changed && SaveQuarantine();
}

bool CQuarantine::RecordNetworkRefusal(const CHVPacket& packet, const ZoneSettings& zones) {
    std::lock_guard lock(m_lock);
    if (packet.m_kind == kParentProcessKind || packet.m_kind == kRestrictedParentKind)
        return recordParentUse(packet);
    if (packet.m_appPath.empty())
        return false;
    return recordNetworkRule(packet, zones);
}

// What is refused is the use of the parent application: the repeat alert looks the parent's path up,
// and a later grant releases that path, so the parent's path is what is kept.
bool CQuarantine::recordParentUse(const CHVPacket& packet) {
    if (packet.m_parentPath.empty())
        return false;
    const std::string path = parentKey(packet.m_parentPath);
    const auto found = m_parents.find(path);
    const bool absent = found == m_parents.end();
    if (!absent && found->second == kParentQuarantined)
        return false;
    m_parents[path] = kParentQuarantined;
    const std::string parentKeyPath = key(kAppsParentSubKey);
    if (m_reg.createKey(RegRoot::CurrentUser, parentKeyPath) == RegStatus::Ok) {
        const std::vector<uint8_t> data = encodeDword(kParentQuarantined);
        // The parent is quarantined for this run either way; the store counts a write it could not
        // make, and its watcher tells the user.
        (void)m_reg.setValue(RegRoot::CurrentUser, parentKeyPath, path, RegType::Dword, data);
    }
    return absent;
}

// The quarantine keeps the rule that would have allowed the access, so that a later grant of the same
// access can find and release it.
bool CQuarantine::recordNetworkRule(const CHVPacket& packet, const ZoneSettings& zones) {
    CHVApp* app = m_apps.FindApp(packet.m_appPath);
    const bool newApp = app == nullptr;
    if (newApp)
        app = m_apps.AddNewApp(packet.m_appPath);
    if (!app)
        return false;
    const LearnedRuleOutcome outcome =
        MergeLearnedRule(*app, MakeLearnedRule(packet, true, true, zones), true);
    if (!outcome.isNewRule)
        return false;
    const std::string rulesKey = key(kApplicationsSubKey);
    m_reg.transaction([&] {
        if (newApp && !app->IsSystemServices())
            ensureFileIdentity(m_reg, *app, key(kAppsInfoSubKey));
        if (m_reg.createKey(RegRoot::CurrentUser, rulesKey) != RegStatus::Ok)
            return false;
        const RegStatus removed = m_reg.deleteValue(RegRoot::CurrentUser, rulesKey, appValueName(*app));
        if (removed != RegStatus::Ok && removed != RegStatus::NotFound)
            return false;
        return saveAppRules(m_reg, *app, rulesKey);
    });
    return true;
}

bool CQuarantine::SaveQuarantine() {
    std::lock_guard lock(m_lock);
    return m_reg.transaction([&] { return saveAll(); });
}

bool CQuarantine::saveAll() {
    const std::string monitorKey = key(kProcessMonitorSubKey);
    const std::string execKey = key(kPerm2ExecSubKey);
    return deleteKeyTree(m_reg, monitorKey) && writeMonitorList(m_reg, monitorKey, *m_table) &&
           deleteKeyTree(m_reg, execKey) && writeExecList(m_reg, execKey, *m_table) &&
           saveApps(m_reg, m_apps, m_root, key(kApplicationsSubKey)) &&
           saveParentDecisions(m_reg, m_parents, key(kAppsParentSubKey));
}

bool CQuarantine::InQuarantineTraining() const {
    if (m_settings.m_quarantineMode == 0 || m_settings.m_quarantineTrainingFrom == 0)
        return false;
    const int64_t elapsedDays = (m_settings.now() - m_settings.m_quarantineTrainingFrom) / kSecondsPerDay;
    return elapsedDays < int64_t(m_settings.m_quarantineTraining);
}

} // namespace hv
