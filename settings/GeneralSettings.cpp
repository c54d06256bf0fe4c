#include "settings/GeneralSettings.h"

#include "platform/AsciiCase.h"
#include "platform/RegistryValues.h"
#include "platform/StringTable.h"
#include "settings/BuiltinPublishers.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

namespace hv {

namespace {

constexpr RegRoot kRoot = RegRoot::CurrentUser;
constexpr uint32_t kAny = std::numeric_limits<uint32_t>::max();
constexpr size_t kMaxUserName = 511;

constexpr uint32_t kRangeMessageId = 1342;

constexpr std::string_view kIsFirstValue = "IsFirst";
constexpr std::string_view kUserNameValue = "LoggedOnUserName";

// Where the object keeps a value. The member's type decides how the value is stored: a uint32_t is
// a DWORD, an int64_t a time, a vector or set of strings a list. Values without a member (the
// first-run mark and the user name) have functions of their own below.
using Member = std::variant<std::monostate, uint32_t AppSettings::*, int64_t AppSettings::*,
                            std::vector<std::string> AppSettings::*, std::set<std::string> AppSettings::*,
                            uint32_t ManagerSettings::*>;

// What a load does with a stored DWORD of the right type.
enum class OnLoad {
    Take,            // it replaces the value held
    TakeWithinRange, // it replaces the value held when it lies within the row's range
    IgnoreForDefault // it is not read: every load sets the default
};

// One value of the key: its description, where it is held and how load and save treat it.
struct Row {
    SettingInfo info;
    Member member;
    OnLoad load = OnLoad::Take;
    bool saved = true;
    // For a set of names: its value in a new object and whenever the store holds none (the value is
    // missing, or an empty list). Lists held as vectors start empty and keep what they hold then.
    std::set<std::string> (*builtIn)() = nullptr;

    // The range the settings pages accept.
    constexpr Row within(uint32_t minimum, uint32_t maximum) const {
        Row r = *this;
        r.info.minimum = minimum;
        r.info.maximum = maximum;
        return r;
    }
    // A load refuses a stored value outside the range.
    constexpr Row checkedOnLoad() const {
        Row r = *this;
        r.load = OnLoad::TakeWithinRange;
        return r;
    }
    // Every load sets the default, whatever was stored; the value is still saved.
    constexpr Row defaultOnEveryLoad() const {
        Row r = *this;
        r.load = OnLoad::IgnoreForDefault;
        return r;
    }
    // Loaded but never saved: what is stored stays as it was.
    constexpr Row notSaved() const {
        Row r = *this;
        r.saved = false;
        return r;
    }
};

template <typename Owner> constexpr SettingOwner ownerOf() {
    return std::is_same_v<Owner, AppSettings> ? SettingOwner::Application : SettingOwner::RuleManager;
}

template <typename Owner> constexpr Row dword(std::string_view name, uint32_t Owner::*member, uint32_t def) {
    return {{name, SettingKind::Dword, ownerOf<Owner>(), def, 0, kAny}, member};
}

// A time defaults to the moment the object was made.
constexpr Row time(std::string_view name, int64_t AppSettings::*member) {
    return {{name, SettingKind::Time, SettingOwner::Application, 0, 0, kAny}, member};
}

constexpr Row list(std::string_view name, std::vector<std::string> AppSettings::*member) {
    return {{name, SettingKind::List, SettingOwner::Application, 0, 0, kAny}, member};
}

// A list held as a set of names, with the names it holds when the store has none.
constexpr Row list(std::string_view name, std::set<std::string> AppSettings::*member,
                   std::set<std::string> (*builtIn)()) {
    Row r = {{name, SettingKind::List, SettingOwner::Application, 0, 0, kAny}, member};
    r.builtIn = builtIn;
    return r;
}

// A value that load and save leave alone: a function of its own reads or writes it.
constexpr Row separate(std::string_view name, SettingKind kind, SettingOwner owner) {
    return {{name, kind, owner, 0, 0, kAny}, std::monostate{}, OnLoad::Take, false};
}

// Every value of the key, application values first. A save writes its class's saved values in the
// order of this table.
//
// To add a setting, declare its member (without a default) in AppSettings or ManagerSettings and add
// its row here at the place it is to be saved; load, save and the constructor then handle it. A value
// that needs more than a row can say (a derived value, a value another module writes) is handled
// explicitly in the load or save that needs it.
constexpr Row kSettings[] = {
    dword("Active Skin", &AppSettings::m_activeSkin, 0).notSaved(),
    dword("Log", &AppSettings::m_log, 0).notSaved(),
    list("DontAskAgain", &AppSettings::m_dontAskAgain),
    list("KeepSettings", &AppSettings::m_keepSettings),
    list("Publishers", &AppSettings::m_publishers, builtinPublisherSet),
    dword("ApproveApp", &AppSettings::m_approveApp, 0),
    dword("ApproveSystem", &AppSettings::m_approveSystem, 0),
    dword("ApproveMail", &AppSettings::m_approveMail, 0),
    dword("ApproveProcess", &AppSettings::m_approveProcess, 0),
    dword("QuarantineMode", &AppSettings::m_quarantineMode, 1),
    dword("QuarantineTraining", &AppSettings::m_quarantineTraining, 3).within(1, 1000),
    time("QuarantineTrainingFrom", &AppSettings::m_quarantineTrainingFrom),
    dword("ProcPeriod", &AppSettings::m_procPeriod, 3).within(1, 1000),
    time("ProcFrom", &AppSettings::m_procFrom),
    separate(kIsFirstValue, SettingKind::Dword, SettingOwner::Application),
    // The mode goes to the driver as it stands, so a load takes only the four modes it knows.
    dword("Firewall Status", &ManagerSettings::m_firewallStatus, kModeTraining).within(0, 3).checkedOnLoad(),
    dword("Show Window", &ManagerSettings::m_showWindow, 0),
    dword("Show Baloon", &ManagerSettings::m_showBaloon, 0),
    dword("AutoDetect", &ManagerSettings::m_autoDetect, 1).defaultOnEveryLoad(),
    dword("ShowTip", &ManagerSettings::m_showTip, 1),
    dword("SmtpTraining", &ManagerSettings::m_smtpTraining, 7).within(1, 1000),
    dword("BlockMail", &ManagerSettings::m_blockMail, 0),
    dword("EmailDetection", &ManagerSettings::m_emailDetection, 1),
    dword("ADEnabled", &ManagerSettings::m_adEnabled, 1),
    dword("PerfTraining", &ManagerSettings::m_perfTraining, 7).within(1, 1000),
    dword("PerfThreshold", &ManagerSettings::m_perfThreshold, 60).within(1, 100),
    dword("PerfDetection", &ManagerSettings::m_perfDetection, 1),
    dword("BlockAllExcept", &ManagerSettings::m_blockAllExcept, 0),
    separate(kUserNameValue, SettingKind::String, SettingOwner::ReadOnly),
};

// The descriptions alone, for generalSettingInfo().
constexpr auto kSettingInfo = [] {
    std::array<SettingInfo, std::size(kSettings)> info{};
    for (size_t i = 0; i < info.size(); ++i)
        info[i] = kSettings[i].info;
    return info;
}();

// The approval values that setRequireApproval writes together.
constexpr uint32_t AppSettings::*kApprovals[] = {&AppSettings::m_approveApp, &AppSettings::m_approveSystem,
                                                 &AppSettings::m_approveMail, &AppSettings::m_approveProcess};

bool isApproval(const Row& row) {
    auto member = std::get_if<uint32_t AppSettings::*>(&row.member);
    return member && std::ranges::find(kApprovals, *member) != std::end(kApprovals);
}

template <typename... F> struct Overloaded : F... { using F::operator()...; };
// Spelled out for compilers that do not deduce an aggregate's template arguments by themselves.
template <typename... F> Overloaded(F...) -> Overloaded<F...>;

std::optional<uint32_t> storedDword(Registry& reg, std::string_view name) {
    return readDword(reg, kRoot, kGeneralSettingsKey, name);
}

void loadDword(Registry& reg, const Row& row, uint32_t& out) {
    const SettingInfo& info = row.info;
    switch (row.load) {
    case OnLoad::Take:
        if (auto v = storedDword(reg, info.name))
            out = *v;
        break;
    case OnLoad::TakeWithinRange:
        if (auto v = storedDword(reg, info.name); v && *v >= info.minimum && *v <= info.maximum)
            out = *v;
        break;
    case OnLoad::IgnoreForDefault:
        out = info.defaultValue;
        break;
    }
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

void loadSet(Registry& reg, const Row& row, std::set<std::string>& out) {
    std::vector<std::string> list;
    switch (loadList(reg, row.info.name, list)) {
    case ListRead::Read:
        out = std::set<std::string>(list.begin(), list.end());
        break;
    case ListRead::Short:
        if (row.builtIn)
            out = row.builtIn();
        break;
    case ListRead::Invalid:
        break;
    }
}

// Reads one row into `s` when the row belongs to Owner.
template <typename Owner> void loadRow(Registry& reg, const Row& row, Owner& s) {
    std::visit(Overloaded{
                   [&](uint32_t Owner::*m) { loadDword(reg, row, s.*m); },
                   [&](int64_t Owner::*m) {
                       if (auto v = storedDword(reg, row.info.name))
                           s.*m = int64_t(*v);
                   },
                   [&](std::vector<std::string> Owner::*m) { loadList(reg, row.info.name, s.*m); },
                   [&](std::set<std::string> Owner::*m) { loadSet(reg, row, s.*m); },
                   [](auto) {}, // a value of the other class, or one with a function of its own
               },
               row.member);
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

// Writes one row of `s` when the row belongs to Owner and is saved.
template <typename Owner> void saveRow(Writer& w, const Row& row, const Owner& s) {
    if (!row.saved)
        return;
    const std::string_view name = row.info.name;
    std::visit(Overloaded{
                   [&](uint32_t Owner::*m) { w.dword(name, s.*m); },
                   [&](int64_t Owner::*m) { w.time(name, s.*m); },
                   [&](std::vector<std::string> Owner::*m) { w.list(name, s.*m); },
                   [&](std::set<std::string> Owner::*m) {
                       w.list(name, std::vector<std::string>((s.*m).begin(), (s.*m).end()));
                   },
                   [](auto) {},
               },
               row.member);
}

// Sets the default of one row in `s` when the row belongs to Owner; times take `madeAt`.
template <typename Owner> void setDefault(const Row& row, Owner& s, int64_t madeAt) {
    std::visit(Overloaded{
                   [&](uint32_t Owner::*m) { s.*m = row.info.defaultValue; },
                   [&](int64_t Owner::*m) { s.*m = madeAt; },
                   [&](std::vector<std::string> Owner::*m) { (s.*m).clear(); },
                   [&](std::set<std::string> Owner::*m) {
                       s.*m = row.builtIn ? row.builtIn() : std::set<std::string>{};
                   },
                   [](auto) {},
               },
               row.member);
}

// Runs `writes` in one transaction that first creates the key.
template <typename F> bool writeAtOnce(Registry& reg, F writes) {
    return reg.transaction([&] {
        if (reg.createKey(kRoot, kGeneralSettingsKey) != RegStatus::Ok)
            return false;
        Writer w(reg);
        writes(w);
        return w.ok();
    });
}

// Saves every saved row of `s` in table order, as one transaction. Nothing is written while the
// product is being removed, since writing would bring back the keys the removal is about to delete.
template <typename Owner> bool saveRows(Registry& reg, const Owner& s) {
    if (productMarkedForRemoval(reg))
        return false;
    return writeAtOnce(reg, [&](Writer& w) {
        for (const Row& row : kSettings)
            saveRow(w, row, s);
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
    return kSettingInfo;
}

const SettingInfo* findSettingInfo(std::string_view name) {
    for (const SettingInfo& s : kSettingInfo)
        if (equalsIgnoreCase(s.name, name))
            return &s;
    return nullptr;
}

AppSettings::AppSettings(Clock clock) : m_clock(std::move(clock)) {
    const int64_t madeAt = m_clock();
    for (const Row& row : kSettings)
        setDefault(row, *this, madeAt);
}

void AppSettings::load(Registry& reg) {
    openKeyForLoad(reg, kRoot, kGeneralSettingsKey);
    for (const Row& row : kSettings)
        loadRow(reg, row, *this);
}

bool AppSettings::save(Registry& reg) const {
    return saveRows(reg, *this);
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
    for (uint32_t AppSettings::*m : kApprovals)
        this->*m = on ? 1 : 0;
    return writeAtOnce(reg, [this](Writer& w) {
        for (const Row& row : kSettings)
            if (isApproval(row))
                saveRow(w, row, *this);
    });
}

ManagerSettings::ManagerSettings() {
    for (const Row& row : kSettings)
        setDefault(row, *this, 0); // it holds no times
}

void ManagerSettings::load(Registry& reg) {
    if (!openKeyForLoad(reg, kRoot, kGeneralSettingsKey)) {
        // Nothing is stored; the driver is to filter in training mode, and the values that every load
        // sets are set as usual.
        m_firewallStatus = kModeTraining;
        for (const Row& row : kSettings)
            if (row.load == OnLoad::IgnoreForDefault)
                loadRow(reg, row, *this);
        return;
    }
    for (const Row& row : kSettings)
        loadRow(reg, row, *this);
}

bool ManagerSettings::save(Registry& reg) const {
    return saveRows(reg, *this);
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
    RegType type = RegType::None;
    uint32_t size = 0;
    if (reg.queryInfo(kRoot, kGeneralSettingsKey, kIsFirstValue, type, size) == RegStatus::Ok)
        return false;
    // This is the first run whether or not its mark can be stored; the store counts a write it could
    // not make.
    (void)reg.createKey(kRoot, kGeneralSettingsKey);
    (void)writeDword(reg, kRoot, kGeneralSettingsKey, kIsFirstValue, 1);
    return true;
}

bool productMarkedForRemoval(Registry& reg) {
    auto v = readString(reg, kRoot, kProductKey, "");
    return v && equalsIgnoreCase(*v, "delete");
}

std::string loggedOnUserName(Registry& reg) {
    auto v = readString(reg, kRoot, kGeneralSettingsKey, kUserNameValue);
    if (!v || v->empty())
        return "Local";
    return v->substr(0, kMaxUserName);
}

} // namespace hv
