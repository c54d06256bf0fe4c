#include "settings/GeneralSettings.h"

#include "platform/RegistryValues.h"
#include "platform/StringTable.h"
#include "settings/BuiltinPublishers.h"

#include <array>
#include <ctime>
#include <limits>
#include <utility>

namespace hv {

namespace {

constexpr RegRoot kRoot = RegRoot::CurrentUser;
constexpr uint32_t kAny = std::numeric_limits<uint32_t>::max();
constexpr size_t kMaxUserName = 511;

constexpr uint32_t kRangeMessageId = 1342;

using enum SettingKind;
using enum SettingOwner;

constexpr std::array<SettingInfo, 29> kSettings = {{
    {"Active Skin", Dword, Application, 0, 0, kAny},
    {"Log", Dword, Application, 0, 0, kAny},
    {"ApproveApp", Dword, Application, 0, 0, kAny},
    {"ApproveSystem", Dword, Application, 0, 0, kAny},
    {"ApproveMail", Dword, Application, 0, 0, kAny},
    {"ApproveProcess", Dword, Application, 0, 0, kAny},
    {"QuarantineMode", Dword, Application, 1, 0, kAny},
    {"QuarantineTraining", Dword, Application, 3, 1, 1000},
    {"QuarantineTrainingFrom", Time, Application, 0, 0, kAny},
    {"ProcPeriod", Dword, Application, 3, 1, 1000},
    {"ProcFrom", Time, Application, 0, 0, kAny},
    {"KeepSettings", List, Application, 0, 0, kAny},
    {"Publishers", List, Application, 0, 0, kAny},
    {"DontAskAgain", List, Application, 0, 0, kAny},
    {"IsFirst", Dword, Application, 0, 0, kAny},
    {"Firewall Status", Dword, RuleManager, 3, 0, 3},
    {"Show Window", Dword, RuleManager, 0, 0, kAny},
    {"Show Baloon", Dword, RuleManager, 0, 0, kAny},
    {"AutoDetect", Dword, RuleManager, 1, 0, kAny},
    {"ShowTip", Dword, RuleManager, 1, 0, kAny},
    {"SmtpTraining", Dword, RuleManager, 7, 1, 1000},
    {"BlockMail", Dword, RuleManager, 0, 0, kAny},
    {"EmailDetection", Dword, RuleManager, 1, 0, kAny},
    {"ADEnabled", Dword, RuleManager, 1, 0, kAny},
    {"PerfTraining", Dword, RuleManager, 7, 1, 1000},
    {"PerfDetection", Dword, RuleManager, 1, 0, kAny},
    {"PerfThreshold", Dword, RuleManager, 60, 1, 100},
    {"BlockAllExcept", Dword, RuleManager, 0, 0, kAny},
    {"LoggedOnUserName", String, ReadOnly, 0, 0, kAny},
}};

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

void loadDword(Registry& reg, std::string_view name, uint32_t& out) {
    if (auto v = readDword(reg, kRoot, kGeneralSettingsKey, name))
        out = *v;
}

void loadTime(Registry& reg, std::string_view name, int64_t& out) {
    if (auto v = readDword(reg, kRoot, kGeneralSettingsKey, name))
        out = int64_t(*v);
}

enum class ListRead { Read, Short, Invalid };

// A list is read only when the value holds more than the 2 bytes of an empty list.
ListRead loadList(Registry& reg, std::string_view name, std::vector<std::string>& out) {
    RegType type = RegType::None;
    uint32_t size = 0;
    if (reg.queryInfo(kRoot, kGeneralSettingsKey, name, type, size) != RegStatus::Ok || size <= 2)
        return ListRead::Short;
    auto list = readMultiSz(reg, kRoot, kGeneralSettingsKey, name);
    if (!list)
        return ListRead::Invalid;
    out = std::move(*list);
    return ListRead::Read;
}

// Collects the outcome of a row of writes: the save succeeds only if every write did.
class Writer {
public:
    explicit Writer(Registry& reg) : m_reg(reg) {}
    void dword(std::string_view name, uint32_t v) {
        note(writeDword(m_reg, kRoot, kGeneralSettingsKey, name, v));
    }
    void time(std::string_view name, int64_t t) { dword(name, uint32_t(uint64_t(t))); }
    void list(std::string_view name, const std::vector<std::string>& l) {
        note(writeMultiSz(m_reg, kRoot, kGeneralSettingsKey, name, l));
    }
    bool ok() const { return m_ok; }

private:
    void note(RegStatus s) { m_ok = m_ok && s == RegStatus::Ok; }
    Registry& m_reg;
    bool m_ok = true;
};

// One transaction that creates the key and runs `writes`; nothing is written while the product is
// being removed, since writing would bring back the keys the removal is about to delete.
template <typename F> bool saveSettings(Registry& reg, F writes) {
    if (productMarkedForRemoval(reg))
        return false;
    return reg.transaction([&] {
        if (reg.createKey(kRoot, kGeneralSettingsKey) != RegStatus::Ok)
            return false;
        Writer w(reg);
        writes(w);
        return w.ok();
    });
}

int64_t wholeDaysSince(int64_t from, int64_t now) {
    return (now - from) / kSecondsPerDay;
}

// A start moved back by `days` so that the training ends now. A start of 0 (process training that
// never ends) is moved back from now, and the result stays above 0: 0 has its own meaning, and a
// negative time would be stored as a date far in the future.
int64_t movedBack(int64_t from, uint32_t days, int64_t now) {
    int64_t base = from != 0 ? from : now;
    int64_t moved = base - int64_t(days) * kSecondsPerDay;
    return moved > 0 ? moved : 1;
}

} // namespace

int64_t systemTime() {
    return int64_t(std::time(nullptr));
}

std::span<const SettingInfo> generalSettingInfo() {
    return kSettings;
}

const SettingInfo* findSettingInfo(std::string_view name) {
    for (const SettingInfo& s : kSettings)
        if (equalsNoCase(s.name, name))
            return &s;
    return nullptr;
}

AppSettings::AppSettings(Clock clock) : m_publishers(builtinPublisherSet()), m_clock(std::move(clock)) {
    m_quarantineTrainingFrom = m_clock();
    m_procFrom = m_quarantineTrainingFrom;
}

void AppSettings::load(Registry& reg) {
    reg.createKey(kRoot, kGeneralSettingsKey);
    loadDword(reg, "Active Skin", m_activeSkin);
    loadDword(reg, "Log", m_log);
    loadDword(reg, "ApproveApp", m_approveApp);
    loadDword(reg, "ApproveSystem", m_approveSystem);
    loadDword(reg, "ApproveMail", m_approveMail);
    loadDword(reg, "ApproveProcess", m_approveProcess);
    loadDword(reg, "QuarantineMode", m_quarantineMode);
    loadDword(reg, "QuarantineTraining", m_quarantineTraining);
    loadTime(reg, "QuarantineTrainingFrom", m_quarantineTrainingFrom);
    loadDword(reg, "ProcPeriod", m_procPeriod);
    loadTime(reg, "ProcFrom", m_procFrom);
    loadList(reg, "KeepSettings", m_keepSettings);
    loadList(reg, "DontAskAgain", m_dontAskAgain);
    std::vector<std::string> publishers;
    switch (loadList(reg, "Publishers", publishers)) {
    case ListRead::Read:
        m_publishers = std::set<std::string>(publishers.begin(), publishers.end());
        break;
    case ListRead::Short:
        m_publishers = builtinPublisherSet();
        break;
    case ListRead::Invalid:
        break;
    }
}

bool AppSettings::save(Registry& reg) const {
    return saveSettings(reg, [this](Writer& w) {
        w.list("DontAskAgain", m_dontAskAgain);
        w.list("KeepSettings", m_keepSettings);
        w.list("Publishers", std::vector<std::string>(m_publishers.begin(), m_publishers.end()));
        w.dword("ApproveApp", m_approveApp);
        w.dword("ApproveSystem", m_approveSystem);
        w.dword("ApproveMail", m_approveMail);
        w.dword("ApproveProcess", m_approveProcess);
        w.dword("QuarantineMode", m_quarantineMode);
        w.dword("QuarantineTraining", m_quarantineTraining);
        w.time("QuarantineTrainingFrom", m_quarantineTrainingFrom);
        w.dword("ProcPeriod", m_procPeriod);
        w.time("ProcFrom", m_procFrom);
    });
}

bool AppSettings::applicationTrainingRunning() const {
    return m_quarantineMode != 0 && m_quarantineTrainingFrom != 0 &&
           wholeDaysSince(m_quarantineTrainingFrom, now()) < int64_t(m_quarantineTraining);
}

bool AppSettings::processTrainingRunning() const {
    return m_procFrom == 0 || wholeDaysSince(m_procFrom, now()) < int64_t(m_procPeriod);
}

bool AppSettings::requireApproval() const {
    return m_approveApp != 0;
}

bool AppSettings::setRequireApproval(Registry& reg, bool on) {
    const uint32_t v = on ? 1 : 0;
    m_approveApp = m_approveSystem = m_approveMail = m_approveProcess = v;
    return reg.transaction([&] {
        if (reg.createKey(kRoot, kGeneralSettingsKey) != RegStatus::Ok)
            return false;
        Writer w(reg);
        w.dword("ApproveApp", v);
        w.dword("ApproveSystem", v);
        w.dword("ApproveMail", v);
        w.dword("ApproveProcess", v);
        return w.ok();
    });
}

void ManagerSettings::load(Registry& reg) {
    if (reg.createKey(kRoot, kGeneralSettingsKey) != RegStatus::Ok) {
        m_firewallStatus = kModeTraining;
        m_autoDetect = 1;
        return;
    }
    // The mode goes to the driver as it stands, so only the four modes it knows are taken.
    uint32_t mode = m_firewallStatus;
    loadDword(reg, "Firewall Status", mode);
    if (mode <= kModeTraining)
        m_firewallStatus = mode;
    loadDword(reg, "Show Window", m_showWindow);
    loadDword(reg, "Show Baloon", m_showBaloon);
    loadDword(reg, "ShowTip", m_showTip);
    loadDword(reg, "SmtpTraining", m_smtpTraining);
    loadDword(reg, "BlockMail", m_blockMail);
    loadDword(reg, "EmailDetection", m_emailDetection);
    loadDword(reg, "ADEnabled", m_adEnabled);
    loadDword(reg, "PerfTraining", m_perfTraining);
    loadDword(reg, "PerfDetection", m_perfDetection);
    loadDword(reg, "PerfThreshold", m_perfThreshold);
    loadDword(reg, "BlockAllExcept", m_blockAllExcept);
    m_autoDetect = 1;
}

bool ManagerSettings::save(Registry& reg) const {
    return saveSettings(reg, [this](Writer& w) {
        w.dword("Firewall Status", m_firewallStatus);
        w.dword("Show Window", m_showWindow);
        w.dword("Show Baloon", m_showBaloon);
        w.dword("AutoDetect", m_autoDetect);
        w.dword("ShowTip", m_showTip);
        w.dword("SmtpTraining", m_smtpTraining);
        w.dword("BlockMail", m_blockMail);
        w.dword("EmailDetection", m_emailDetection);
        w.dword("ADEnabled", m_adEnabled);
        w.dword("PerfTraining", m_perfTraining);
        w.dword("PerfThreshold", m_perfThreshold);
        w.dword("PerfDetection", m_perfDetection);
        w.dword("BlockAllExcept", m_blockAllExcept);
    });
}

void setTrainingMode(AppSettings& app, uint32_t& firewallStatus, bool enable) {
    const int64_t now = app.now();
    if (enable && !app.applicationTrainingRunning()) {
        app.m_quarantineTrainingFrom = now;
        if (firewallStatus == kModeFilter)
            firewallStatus = kModeTraining;
        if (!app.processTrainingRunning())
            app.m_procFrom = now;
    } else if (!enable && app.applicationTrainingRunning()) {
        app.m_quarantineTrainingFrom = movedBack(app.m_quarantineTrainingFrom, app.m_quarantineTraining, now);
        if (firewallStatus == kModeTraining)
            firewallStatus = kModeFilter;
        if (app.processTrainingRunning())
            app.m_procFrom = movedBack(app.m_procFrom, app.m_procPeriod, now);
    }
}

std::optional<RangeRefusal> checkSettingRange(std::string_view valueName, int64_t entered) {
    const SettingInfo* info = findSettingInfo(valueName);
    if (!info || info->maximum == kAny)
        return std::nullopt;
    if (entered >= int64_t(info->minimum) && entered <= int64_t(info->maximum))
        return std::nullopt;
    RangeRefusal refusal;
    refusal.minimum = info->minimum;
    refusal.maximum = info->maximum;
    refusal.messageId = kRangeMessageId;
    refusal.text = formatString(kRangeMessageId, {info->minimum, info->maximum});
    return refusal;
}

bool checkFirstRun(Registry& reg) {
    reg.createKey(kRoot, kGeneralSettingsKey);
    RegType type = RegType::None;
    uint32_t size = 0;
    if (reg.queryInfo(kRoot, kGeneralSettingsKey, "IsFirst", type, size) == RegStatus::Ok)
        return false;
    writeDword(reg, kRoot, kGeneralSettingsKey, "IsFirst", 1);
    return true;
}

bool productMarkedForRemoval(Registry& reg) {
    auto v = readString(reg, kRoot, kProductKey, "");
    return v && equalsNoCase(*v, "delete");
}

std::string loggedOnUserName(Registry& reg) {
    auto v = readString(reg, kRoot, kGeneralSettingsKey, "LoggedOnUserName");
    if (!v || v->empty())
        return "Local";
    return v->substr(0, kMaxUserName);
}

} // namespace hv
