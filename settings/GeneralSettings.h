#pragma once

// The user's preferences: the values of the "General Settings" key held by the application object
// (AppSettings) and by the rule manager (ManagerSettings), how they are loaded and saved, and the
// training states derived from them.
//
// Every value is optional in the store: one that is missing or of the wrong type (a DWORD must be a
// 4-byte REG_DWORD, a list a double-terminated REG_MULTI_SZ) leaves the default or the last value in
// place, and registry failures are silent. Times are seconds since 1970 held as 64-bit numbers and
// stored as their low 32 bits.

#include "platform/Registry.h"
#include "settings/ProductKeys.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

inline constexpr int64_t kSecondsPerDay = 86400;

// Seconds since 1970; injectable so that tests can fix the time.
using Clock = std::function<int64_t()>;
int64_t systemTime();

// What the store holds of one value, for the settings pages and for documentation of the key.
enum class SettingKind { Dword, Time, List, String };
enum class SettingOwner { Application, RuleManager, ReadOnly };

struct SettingInfo {
    std::string_view name;
    SettingKind kind;
    SettingOwner owner;
    uint32_t defaultValue; // DWORDs only ("IsFirst" has none: it is absent until the first run)
    uint32_t minimum;      // the range the settings pages accept; 0..UINT32_MAX where none applies
    uint32_t maximum;
};

// Every value of the key that these classes handle, application values first.
std::span<const SettingInfo> generalSettingInfo();
const SettingInfo* findSettingInfo(std::string_view name); // by name, ignoring case

class AppSettings {
public:
    explicit AppSettings(Clock clock = systemTime);

    // Reads the key (creating it when missing; a store that can only be read is read all the same).
    // Times without a stored value keep the time this object was made, which on a first run is its
    // start. "Publishers" that is missing or 2 bytes or less becomes the built-in list.
    void load(Registry& reg);
    // Writes the lists and then the DWORDs in their fixed order as one transaction. "Active Skin",
    // "Log" and "IsFirst" are never written here. Nothing is written, and false returned, while the
    // product is marked for removal or when the store fails.
    bool save(Registry& reg) const;

    // Start-up ends with application training allowed, whatever was stored.
    void forceQuarantineMode() { m_quarantineMode = 1; }

    bool applicationTrainingRunning() const;
    bool processTrainingRunning() const;
    int64_t now() const { return m_clock(); }

    // The "Require user approval for each alert" option: one value for all four kinds of alert, written
    // at once as one transaction.
    bool requireApproval() const;
    bool setRequireApproval(Registry& reg, bool on);

    // Each member's stored name, default, range and place in the save are its row of the settings
    // table in GeneralSettings.cpp; the constructor sets the defaults from there.
    uint32_t m_activeSkin{};
    uint32_t m_log{};
    uint32_t m_approveApp{};
    uint32_t m_approveSystem{};
    uint32_t m_approveMail{};
    uint32_t m_approveProcess{};
    uint32_t m_quarantineMode{};
    uint32_t m_quarantineTraining{};
    int64_t m_quarantineTrainingFrom{};
    uint32_t m_procPeriod{};
    int64_t m_procFrom{};
    std::vector<std::string> m_keepSettings;
    std::set<std::string> m_publishers;
    std::vector<std::string> m_dontAskAgain;

private:
    Clock m_clock;
};

class ManagerSettings {
public:
    // Every value at its default.
    ManagerSettings();

    // Reads the key (creating it when missing; when it is missing and cannot be made the filter mode
    // is 3). A store that can only be read is read all the same. A stored filter mode other than 0 to
    // 3 is ignored. "AutoDetect" is 1 afterwards, whatever was stored.
    void load(Registry& reg);
    // Writes the thirteen DWORDs in their fixed order as one transaction; like AppSettings::save it
    // writes nothing while the product is marked for removal.
    bool save(Registry& reg) const;

    // As in AppSettings, each member's name, default, range and place in the save are its row of the
    // settings table.
    uint32_t m_firewallStatus{};
    uint32_t m_showWindow{};
    uint32_t m_showBaloon{};
    uint32_t m_autoDetect{};
    uint32_t m_showTip{};
    uint32_t m_smtpTraining{};
    uint32_t m_blockMail{};
    uint32_t m_emailDetection{};
    uint32_t m_adEnabled{};
    uint32_t m_perfTraining{};
    uint32_t m_perfDetection{};
    uint32_t m_perfThreshold{};
    uint32_t m_blockAllExcept{};
};

// Filter modes as the driver knows them.
inline constexpr uint32_t kModeAllowAll = 0;
inline constexpr uint32_t kModeBlockAll = 1;
inline constexpr uint32_t kModeFilter = 2;
inline constexpr uint32_t kModeTraining = 3;

// The "Enable Training Mode" box of the settings pages. Ticking it while application training is not
// running starts it now (and process training, when that is not running), and turns filter mode 2
// into 3; clearing it while training runs moves the starts back by the training lengths so that both
// end now, and turns mode 3 into 2. Anything else changes nothing. The caller saves and pushes.
void setTrainingMode(AppSettings& app, uint32_t& firewallStatus, bool enable);

// A day count or percentage entered on a settings page, checked against the value's range. Outside it,
// the page shows message 1342 with the bounds and stays open. Values without a range are accepted.
struct RangeRefusal {
    uint32_t messageId = 1342;
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    std::string text; // the message with its bounds filled in
};
std::optional<RangeRefusal> checkSettingRange(std::string_view valueName, int64_t entered);

// The first-run test of start-up: true when "IsFirst" was absent, in which case it is written as 1.
// Any stored "IsFirst", whatever its type, means the program has run before.
bool checkFirstRun(Registry& reg);

// True when the product key's default value is "delete" (in any case): the product is being removed.
bool productMarkedForRemoval(Registry& reg);

// The "LoggedOnUserName" value (at most 511 characters), or "Local" when it is absent or empty.
std::string loggedOnUserName(Registry& reg);

} // namespace hv
