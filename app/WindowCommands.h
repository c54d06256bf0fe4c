#pragma once

// What the main window's commands do, apart from their windows. The window asks its questions (the
// reset's confirmation, which application, which file) and refills its lists afterwards; each command
// itself is one call here, over the parts the application object owns, so that it runs and is tested
// without a display.
//
// Everything runs on the user-interface thread.

#include "inspection/PermissionEditing.h"
#include "logging/PortTracking.h"
#include "logging/Reports.h"
#include "platform/HostServices.h"
#include "platform/Registry.h"
#include "rules/App.h"
#include "rules/Zones.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

class AppSettings;
class CHVManager;
class CMailMonitor;
class CPermissionTable;
class CQuarantine;
class ServiceNames;

// The parts a command may touch. The optional ones are null while absent; a command that needs one
// does nothing without it.
struct WindowParts {
    Registry& reg;
    CHVManager& manager;
    HostServices& host;
    AppSettings& settings;
    CPermissionTable* permissions = nullptr; // no permission block: the process list's commands are off
    CQuarantine* quarantine = nullptr;
    CMailMonitor* mail = nullptr;
    // The endpoint owners of the port list; null: the driver is not open and the list stays empty.
    PortOwners* portOwners = nullptr;
    const ServiceNames* serviceNames = nullptr;
    // Adds checks for newly watched applications (PerfMonitoring::RebuildCheckList).
    std::function<void()> rebuildPerfChecks{};
    // Empties the check list and rebuilds it (PerfMonitoring::ResetCheckList).
    std::function<void()> resetPerfChecks{};
    // Where quick reports go; empty: the data folder.
    std::string reportFolder{};
};

// The mode column of the applications and process lists: its text and image.
struct ModeCell {
    std::string text;
    int image = 0;
};
inline constexpr uint32_t kModeAllowText = 1257;
inline constexpr uint32_t kModeDenyText = 1256;
inline constexpr uint32_t kModeFilterText = 3013;
inline constexpr int kModeAllowImage = 2;
inline constexpr int kModeFilterImage = 3;
inline constexpr int kModeDenyImage = 4;

// ModeAllow "Allow" (image 2), ModeDeny "Deny" (image 4), anything else "Filter" (image 3).
ModeCell applicationModeCell(int32_t mode);
// A permission entry's "All Operations" value: 1 "Allow", 0 "Deny", anything else "Filter".
ModeCell processModeCell(uint8_t allOperations);

// One row of the applications list, or of the process list (same columns).
struct ApplicationRow {
    std::string description;
    std::string fileName;
    std::string version;
    int ruleCount = 0;
    std::string path; // hidden column: the key the commands take
    ModeCell mode;
};

// One row of a site list: an address with its mask, or a host name with an empty mask.
struct SiteRow {
    std::string site;
    std::string mask;
};

// What a command that adds or removes an application reports, for the window's message.
enum class ListChange {
    Done,
    AlreadyPresent,    // message 1228
    PredefinedRefused, // message 1229: " System services" cannot be removed
    NotFound,          // nothing selected, or the entry is gone already
    Unavailable,       // the part it needs is absent (no permission block)
};
inline constexpr uint32_t kMsgAlreadyPresent = 1228;
inline constexpr uint32_t kMsgPredefinedSettings = 1229;

// The page elements of the filter modes.
enum class FilterChoice { Pass, Filter, Deny };

class WindowCommands {
public:
    explicit WindowCommands(WindowParts parts);

    // "Reset" after the user said Yes: every setting back to its default, in this order: "PI Mode"
    // 0, the current profile's zones reset (and stored), both e-mail lists emptied and saved,
    // SetBlockMail(0), the default rules re-imported for every application and the rule base
    // reloaded, the permission and execution defaults (with a permission block), the performance
    // checks emptied and rebuilt, PushAll, "PI Mode" 1 (stored). The window then refills its lists,
    // sets the sliders and shows mode, e-mail button and profile again.
    void ResetToDefaults();

    // Filter modes from the page or the tray: "pass" 0, "deny" 1, "filt" 2, or 3 while application
    // training runs. Returns the mode set.
    uint32_t SetFilterMode(FilterChoice choice);
    // The element that shows the stored mode: "pass", "deny" or "filt".
    std::string FilterModeElement() const;
    // The tray icon of the stored mode: 1 allow all, 3 block all, 2 filter.
    int TrayIcon() const;

    // The profile elements "Home", "Network" and "Road" (profiles 0, 1, 2): the choice is stored and
    // pushed. False for anything else.
    bool SetProfileElement(std::string_view element);
    // The element of the current profile.
    std::string ProfileElement() const;
    // The e-mail button: "BlockMail" stored and sent.
    void SetBlockMail(bool block);

    // "ISDefault" (the Internet zone at High), "NSDefault" (the Local intranet zone at Low), and
    // "ISCustom" / "NSCustom" once the customisation dialog said OK (the zone at Custom): the level is
    // set in the current profile, stored and pushed. Zone is kZoneInternet or kZoneIntranet.
    void SetZoneLevel(int zone, int level);

    // The description beside a security slider: kZoneInternet gives 102, 104, 105 and kZoneIntranet
    // 106, 108, 109 for positions 0 High, 1 Low, 2 Custom.
    static uint32_t SliderTextId(int zone, int position);

    // The security sliders of the Main Menu (positions 0 High, 1 Low, 2 Custom): the levels are
    // stored in the current profile beside its Trusted and Restricted levels, pushed, and the host
    // names resolved again.
    static int LevelOfSliderPosition(int position);
    static int SliderPositionOfLevel(int level);
    void SetSecurityLevels(int internetPosition, int networkPosition);
    // The process inspection slider: positions 0, 1, 2 give "PI Mode" 2, 1, 0.
    void SetProcessInspectionPosition(int position);
    int ProcessInspectionPosition() const;

    // The trusted (kZoneTrusted) and blocked (kZoneRestricted) lists of the current profile: rows,
    // adding and removing. A text with a letter is a host name (added, then every host name resolved
    // again); anything else an address with its mask (added, then the sites pushed). The zones are
    // stored either way. False when the text is no valid entry or is already in the list.
    std::vector<SiteRow> SiteRows(int zone) const;
    bool AddSite(int zone, std::string_view site, std::string_view mask);
    bool RemoveSite(int zone, const SiteRow& row);
    // Editing a row: `row` gives way to the new text, or, when the new text is no valid entry or is
    // already in the list as another row, nothing changes and the answer is false.
    bool EditSite(int zone, const SiteRow& row, std::string_view site, std::string_view mask);
    // The sites dialog of the Local intranet zone confirmed: both site lists of the current profile
    // replaced and the sites pushed. The zones are stored with everything else at exit, as the
    // dialog's other settings are.
    void SetZoneSites(const SiteList& intranet, const SiteList& internet);

    // The applications list, in collection order.
    std::vector<ApplicationRow> ApplicationRows() const;
    // "Set All rules to ...": the application's mode (ModeAllow, ModeFilter, ModeDeny), stored,
    // pushed, the performance checks brought up to date. False when the application is unknown.
    bool SetApplicationMode(std::string_view path, int32_t mode);
    // "Customize rules..." confirmed: the application's rule set and mode become the editor's copy,
    // stored, pushed, the performance checks brought up to date. False when the application is
    // unknown.
    bool EditApplicationRules(std::string_view path, const CHVApp& edited);
    // "Remove application" after the user said Yes: from the rule base (and its stored value) and
    // from the quarantine's rule collection, then PushAll.
    ListChange RemoveApplication(std::string_view path);
    // "Add new application...": the chosen executable joins the rule base with its file identity
    // recorded; PushAll and the performance checks brought up to date.
    ListChange AddApplication(std::string_view path);
    // "Restore default settings": for one application, or for all when `path` is empty.
    bool RestoreApplicationDefaults(std::string_view path);

    // The process list: one row per permission entry in list order. The rule count is the number of
    // categories answered (not asking), the window-message pair counted once and "All Operations"
    // not at all; the mode is that of "All Operations".
    std::vector<ApplicationRow> ProcessRows() const;
    // "Set All rules to Allow/Filter/Deny": "All Operations" of the entry 1, 0xFF or 0, stored.
    bool SetProcessMode(std::string_view path, uint8_t allOperations);
    // "Customize rules...": what the permission editor opens with for the row; nothing without a
    // permission block or an entry for the row's path (the editor does not open).
    std::optional<PermissionEditorInput> ProcessPermissionsToEdit(const ApplicationRow& row) const;
    // The permission editor's OK: the categories the user changed go into the entry (the driver reads
    // them at once), stored. False when nothing could be written.
    bool EditProcessPermissions(std::string_view path, const PermissionValues& opened,
                                const PermissionValues& edited);
    // "Remove application" after the user said Yes: the entry goes from the permission list and from
    // the quarantine's permission list, both stored; the performance checks are brought up to date.
    ListChange RemoveProcessEntry(std::string_view path);
    // "Add new application...": a new entry asking about everything, its file identity recorded.
    ListChange AddProcessEntry(std::string_view path);
    // "Restore default settings": the permission defaults of one entry, or of all when `path` is empty.
    bool RestoreProcessDefaults(std::string_view path);

    // The desktop session is about to end: the settings and the permission lists are saved now, in
    // case the end comes before the shutdown's own saves.
    void SaveSessionState();

    // The port list, refilled from the host (empty without endpoint owners).
    std::vector<PortRow> PortRows() const;

    // A quick HTML report written to the report folder and handed to `open` (the window opens it with
    // the desktop's viewer). While `open` runs, "ProcPeriod" stands at its largest value, so that
    // process training lets the viewer start; it is restored right after. The path written, or
    // nothing (and `open` not called) when the file could not be written.
    using OpenFile = std::function<void(const std::string& path)>;
    std::optional<std::string> QuickFirewallLogReport(const std::vector<FirewallLogLine>& lines,
                                                      const OpenFile& open);
    // The port list is refilled first, as every port tracking report is.
    std::optional<std::string> QuickPortTrackingReport(const OpenFile& open);
    // "Save Report As ..": the report in the format the path selects. False when it could not be
    // written.
    bool SaveFirewallLogReport(std::string_view path, const std::vector<FirewallLogLine>& lines);
    bool SavePortTrackingReport(std::string_view path);

private:
    void rebuildPerfChecks() const;
    bool storeZones();

    WindowParts m_parts;
};

} // namespace hv
