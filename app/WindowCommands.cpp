/*
 * Turns the window's actions into changes of the zones, the rule base and the permission table,
 * and turns their state back into rows, slider positions and element names. A typical rule or zone
 * edit changes the object in memory, stores it, and then has the rule manager push the result to
 * the driver. Permission edits go through the permission table and are followed by its own save.
 * The permission table, the quarantine and the mail monitor are optional: commands check them for
 * null and refuse, skip the step or return a neutral value. Reports are written from rows gathered
 * at the time of the call.
 */
#include "app/WindowCommands.h"

#include "anomaly/MailMonitor.h"
#include "inspection/Permissions.h"
#include "inspection/Quarantine.h"
#include "platform/Diagnostics.h"
#include "platform/DriveMap.h"
#include "platform/StringTable.h"
#include "rules/FileIdentity.h"
#include "rules/Manager.h"
#include "rules/RuleBaseStore.h"
#include "rules/RuleKeys.h"
#include "settings/GeneralSettings.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace hv {

namespace {

// "ProcPeriod" while a quick report opens: the largest 32-bit signed value.
constexpr uint32_t kProcPeriodRaised = uint32_t(std::numeric_limits<int32_t>::max());

constexpr int kInternetSlider = 0; // index of the Internet zone's level
constexpr int kNetworkSlider = 1;  // index of the Local intranet zone's level

// The file dialog of the window gives a host path; application keys are Windows paths.
std::string applicationKey(std::string_view path) {
    // A leading slash marks a host path. One without a Windows form becomes an empty key, which
    // the adding commands answer with NotFound; any other text is taken as a Windows path
    // unchanged.
    if (!path.empty() && path.front() == '/')
        return hostToWindowsPath(path).value_or(std::string());
    return std::string(path);
}

bool holdsLetter(std::string_view text) {
    // The characters pass as unsigned char because isalpha is undefined for negative values, which
    // a plain char can hold for non-ASCII text. The same holds for isspace in trimmed.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
}

std::string trimmed(std::string_view text) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Restores a setting however the work ends.
class ProcPeriodRaise {
public:
    // The old value is taken in the initialiser list, before the body overwrites the setting.
    explicit ProcPeriodRaise(AppSettings& settings) : m_settings(settings), m_saved(settings.m_procPeriod) {
        m_settings.m_procPeriod = kProcPeriodRaised;
    }
    ~ProcPeriodRaise() { m_settings.m_procPeriod = m_saved; }
    // A copy would put the old value back as soon as the first of the two objects is destroyed,
    // while the other still counts on the raised one.
    ProcPeriodRaise(const ProcPeriodRaise&) = delete;
    ProcPeriodRaise& operator=(const ProcPeriodRaise&) = delete;

private:
    AppSettings& m_settings;
    uint32_t m_saved;
};

} // namespace

// Any mode other than allow and deny shows as filter, so an unexpected stored value still gets a
// text and an image.
ModeCell applicationModeCell(int32_t mode) {
    switch (mode) {
    case ModeAllow:
        return {loadString(kModeAllowText), kModeAllowImage};
    case ModeDeny:
        return {loadString(kModeDenyText), kModeDenyImage};
    default:
        return {loadString(kModeFilterText), kModeFilterImage};
    }
}

// Translates the all-operations permission into an application mode, so that both lists share
// their texts and images. Ask, like any value besides allowed and denied, shows as filter.
ModeCell processModeCell(uint8_t allOperations) {
    switch (allOperations) {
    case kPermAllowed:
        return applicationModeCell(ModeAllow);
    case kPermDenied:
        return applicationModeCell(ModeDeny);
    default:
        return applicationModeCell(ModeFilter);
    }
}

WindowCommands::WindowCommands(WindowParts parts) : m_parts(std::move(parts)) {}

void WindowCommands::rebuildPerfChecks() const {
    if (m_parts.rebuildPerfChecks)
        m_parts.rebuildPerfChecks();
}

bool WindowCommands::storeZones() {
    return m_parts.manager.Zones().SaveZones(m_parts.reg);
}

// The zones are stored right after their reset and "PI Mode" 1 once it is set back, so that the
// stored settings follow each step; the other steps store what they change themselves.
void WindowCommands::ResetToDefaults() {
    CHVManager& manager = m_parts.manager;
    CPermissionTable* permissions = m_parts.permissions;
    // Mode 0 stands while the zones, rules and permissions are replaced. Mode 1 is set only after
    // PushAll has run, whatever mode stood before the reset.
    if (permissions)
        permissions->SetPIMode(0);
    manager.Zones().ResetCurrentProfile(m_parts.host);
    storeZones();
    if (m_parts.mail)
        m_parts.mail->ResetMailLists();
    manager.SetBlockMail(0);
    manager.ReimportDefaultRules();
    // A table can exist without a block; the defaults are applied only when there is one to write
    // them to.
    if (permissions && permissions->Block()) {
        permissions->ApplyPermissionDefaults();
        permissions->ApplyExecutionDefaults();
    }
    if (m_parts.resetPerfChecks)
        m_parts.resetPerfChecks();
    // One push after all the resets, so that the driver is sent the finished state and not each
    // step.
    manager.PushAll();
    if (permissions && permissions->Block()) {
        permissions->SetPIMode(1);
        permissions->SavePermissions(false);
    }
}

// Training is not a choice of its own: it takes the place of plain filtering while the quarantine
// is in training. The mode returned tells the caller which of the two was set.
uint32_t WindowCommands::SetFilterMode(FilterChoice choice) {
    uint32_t mode = kModeFilter;
    if (choice == FilterChoice::Pass)
        mode = kModeAllowAll;
    else if (choice == FilterChoice::Deny)
        mode = kModeBlockAll;
    else if (m_parts.quarantine && m_parts.quarantine->InQuarantineTraining())
        mode = kModeTraining;
    m_parts.manager.SetFilterMode(mode, true);
    return mode;
}

std::string WindowCommands::FilterModeElement() const {
    switch (m_parts.manager.GetFilterMode()) {
    case kModeAllowAll:
        return "pass";
    case kModeBlockAll:
        return "deny";
    // Training lands here too, so a filter choice that SetFilterMode turned into training still
    // reads back as "filt".
    default:
        return "filt";
    }
}

int WindowCommands::TrayIcon() const {
    switch (m_parts.manager.GetFilterMode()) {
    case kModeAllowAll:
        return 1;
    case kModeBlockAll:
        return 3;
    // Filtering and training share this icon.
    default:
        return 2;
    }
}

namespace {

// The position of a name is its profile number, in both directions, so reordering the names would
// select the wrong profiles.
constexpr std::string_view kProfileElements[kProfileCount] = {"Home", "Network", "Road"};

} // namespace

bool WindowCommands::SetProfileElement(std::string_view element) {
    for (int profile = 0; profile < kProfileCount; ++profile) {
        // The comparison is exact, including case: "home" matches nothing, and the method returns
        // false with the profile unchanged.
        if (element == kProfileElements[profile])
            return m_parts.manager.SetProfile(profile);
    }
    return false;
}

std::string WindowCommands::ProfileElement() const {
    const int profile = m_parts.manager.Zones().CurrentProfile();
    // A profile number outside the table reads as the first element, which keeps the index in
    // bounds.
    return std::string(IsValidProfile(profile) ? kProfileElements[profile] : kProfileElements[0]);
}

void WindowCommands::SetBlockMail(bool block) {
    m_parts.manager.SetBlockMail(block ? 1 : 0);
}

void WindowCommands::SetZoneLevel(int zone, int level) {
    // The levels are indexed by zone number less one. Refusing the other zones here, before the
    // subtraction, keeps the index on the slots of these two.
    if (zone != kZoneInternet && zone != kZoneIntranet)
        return;
    ZoneSettings& zones = m_parts.manager.Zones();
    ZoneLevels levels = zones.GetLevels();
    levels[size_t(zone - 1)] = level;
    zones.SetLevels(levels);
    storeZones();
    m_parts.manager.PushAll();
}

uint32_t WindowCommands::SliderTextId(int zone, int position) {
    static constexpr uint32_t kInternetTexts[] = {102, 104, 105};
    static constexpr uint32_t kNetworkTexts[] = {106, 108, 109};
    // Positions beyond the ends use the nearest text: position 5 is clamped to 2, which gives 109
    // for the intranet zone. Every zone other than the intranet takes the Internet texts.
    const size_t at = size_t(std::clamp(position, 0, 2));
    return zone == kZoneIntranet ? kNetworkTexts[at] : kInternetTexts[at];
}

// The counterpart of SliderPositionOfLevel: positions 0, 1 and 2 come back unchanged when
// converted to a level and back again. A position outside that range counts as Custom.
int WindowCommands::LevelOfSliderPosition(int position) {
    switch (position) {
    case 0:
        return kLevelHigh;
    case 1:
        return kLevelLow;
    default:
        return kLevelCustom;
    }
}

// Medium has no position of its own; it is neither preset, so it shows as Custom.
int WindowCommands::SliderPositionOfLevel(int level) {
    switch (level) {
    case kLevelHigh:
        return 0;
    case kLevelLow:
        return 1;
    default:
        return 2;
    }
}

void WindowCommands::SetSecurityLevels(int internetPosition, int networkPosition) {
    ZoneSettings& zones = m_parts.manager.Zones();
    ZoneLevels levels = zones.GetLevels();
    // Both levels go into one copy, so that the zones are stored and pushed once for the pair, not
    // once for each slider.
    levels[kInternetSlider] = LevelOfSliderPosition(internetPosition);
    levels[kNetworkSlider] = LevelOfSliderPosition(networkPosition);
    zones.SetLevels(levels);
    storeZones();
    m_parts.manager.PushAll();
    m_parts.manager.StartHostResolution();
}

void WindowCommands::SetProcessInspectionPosition(int position) {
    CPermissionTable* permissions = m_parts.permissions;
    if (!permissions || !permissions->Block())
        return;
    // The slider runs against the mode: position 0 gives mode 2, position 1 gives 1 and position 2
    // gives 0. Clamping comes before the subtraction, so that position 3 gives 0 and not a
    // negative number turned into a huge unsigned one.
    permissions->SetPIMode(uint32_t(2 - std::clamp(position, 0, 2)));
    permissions->SavePermissions(false);
}

int WindowCommands::ProcessInspectionPosition() const {
    const CPermissionTable* permissions = m_parts.permissions;
    // Without a table the slider stands where mode 0 would put it.
    if (!permissions || !permissions->Block())
        return 2;
    // The mode is limited while still unsigned, so a stored mode of 7 counts as 2 and gives
    // position 0, never a negative position.
    return 2 - int(std::min<uint32_t>(permissions->Block()->piMode(), 2));
}

std::vector<SiteRow> WindowCommands::SiteRows(int zone) const {
    const ZoneSettings& zones = m_parts.manager.Zones();
    const SiteList& list = zones.Sites(zones.CurrentProfile(), zone);
    std::vector<SiteRow> rows;
    for (const SiteEntry& entry : list.Addresses())
        rows.push_back({FormatAddress(entry.address), FormatAddress(entry.mask)});
    // The empty mask marks the row as a host name. removeSite tells the two kinds of row apart by
    // it, so an address row must always carry its mask.
    for (const std::string& name : list.HostNames())
        rows.push_back({name, {}});
    return rows;
}

namespace {

// What a change of a site list asks of the driver: a host name is resolved again (its addresses are
// pushed once they are in), an address is pushed at once. None: the text was no valid entry.
enum class SiteKind { None, Address, HostName };

// Adds the text to `list`: a host name when it holds a letter, else an address with its mask.
SiteKind addSite(SiteList& list, std::string_view site, std::string_view mask) {
    const std::string text = trimmed(site);
    if (text.empty())
        return SiteKind::None;
    // A single letter anywhere decides: digits and dots alone go on to the address parser, while a
    // name such as "server1" is added as a host name and its mask text is ignored.
    if (holdsLetter(text))
        return list.AddHostName(text) ? SiteKind::HostName : SiteKind::None;
    const std::optional<uint32_t> address = ParseAddress(text);
    const std::optional<uint32_t> netmask = ParseMask(trimmed(mask));
    // Text that does not parse, and an entry the list does not take, both end as None, so the
    // caller need not tell them apart.
    return address && netmask && list.AddAddress({*address, *netmask}) ? SiteKind::Address : SiteKind::None;
}

// A row without a mask is a host name; the resolution rebuilds the list without its addresses.
SiteKind removeSite(SiteList& list, const SiteRow& row) {
    if (row.mask.empty())
        return list.RemoveHostName(row.site) ? SiteKind::HostName : SiteKind::None;
    const std::optional<uint32_t> address = ParseAddress(row.site);
    const std::optional<uint32_t> netmask = ParseMask(row.mask);
    return address && netmask && list.RemoveAddress({*address, *netmask}) ? SiteKind::Address
                                                                          : SiteKind::None;
}

// Returns a reference into the live zone settings, not a copy: what is written through it changes
// the current profile at once.
SiteList& currentSites(CHVManager& manager, int zone) {
    return manager.Zones().Sites(manager.Zones().CurrentProfile(), zone);
}

// The changed zones are stored, and the driver gets the sites as `kind` asks.
bool commitSites(const WindowParts& parts, SiteKind kind) {
    // Nothing was changed, so neither the store nor the driver is touched, and the caller hears of
    // the refusal.
    if (kind == SiteKind::None)
        return false;
    parts.manager.Zones().SaveZones(parts.reg);
    if (kind == SiteKind::HostName)
        parts.manager.StartHostResolution();
    else
        parts.manager.PushSites();
    return true;
}

} // namespace

// The site lists' views hear of a change at once, also of a host name that is pushed only once it
// resolves.
bool WindowCommands::AddSite(int zone, std::string_view site, std::string_view mask) {
    // The object is kept in a named variable so that it lasts until the method returns, over both
    // the edit and its commit.
    auto change = m_parts.manager.RulesChanged.Change();
    return commitSites(m_parts, addSite(currentSites(m_parts.manager, zone), site, mask));
}

bool WindowCommands::RemoveSite(int zone, const SiteRow& row) {
    auto change = m_parts.manager.RulesChanged.Change();
    return commitSites(m_parts, removeSite(currentSites(m_parts.manager, zone), row));
}

// The edit is made on a copy, so that a refused text leaves the list, the store and the driver
// untouched.
bool WindowCommands::EditSite(int zone, const SiteRow& row, std::string_view site, std::string_view mask) {
    auto change = m_parts.manager.RulesChanged.Change();
    SiteList edited = currentSites(m_parts.manager, zone);
    // The old entry leaves the copy before the new one is added, so the new text is never compared
    // with the row it replaces. If the row is not in the list, nothing is added either.
    const SiteKind removed = removeSite(edited, row);
    const SiteKind added = removed == SiteKind::None ? SiteKind::None : addSite(edited, site, mask);
    if (added == SiteKind::None)
        return false;
    currentSites(m_parts.manager, zone) = edited;
    // A host name on either side calls for the resolution. When a name gives way to an address,
    // the addresses the old name resolved to have to go as well, and pushing the sites alone would
    // not rebuild the list without them.
    const bool hostName = removed == SiteKind::HostName || added == SiteKind::HostName;
    return commitSites(m_parts, hostName ? SiteKind::HostName : SiteKind::Address);
}

void WindowCommands::SetZoneSites(const SiteList& intranet, const SiteList& internet) {
    ZoneSettings& zones = m_parts.manager.Zones();
    // The profile is read once, so that both lists land in the same one.
    const int profile = zones.CurrentProfile();
    zones.Sites(profile, kZoneIntranet) = intranet;
    zones.Sites(profile, kZoneInternet) = internet;
    m_parts.manager.PushAll();
}

std::vector<ApplicationRow> WindowCommands::ApplicationRows() const {
    std::vector<ApplicationRow> rows;
    for (const auto& app : m_parts.manager.Apps()) {
        rows.push_back({app->m_description, app->FileName(), app->m_version, app->RuleCount(), app->m_path,
                        applicationModeCell(app->m_mode)});
    }
    return rows;
}

bool WindowCommands::SetApplicationMode(std::string_view path, int32_t mode) {
    CHVApp* app = m_parts.manager.Apps().FindApp(path);
    // An unknown path is refused before anything is stored or pushed.
    if (!app)
        return false;
    app->m_mode = mode;
    m_parts.manager.StoreApp(*app);
    m_parts.manager.PushAll();
    rebuildPerfChecks();
    return true;
}

// The whole application is overwritten, not only its rules, so `edited` has to be a complete copy
// of the one at `path`, with its path and mode.
bool WindowCommands::EditApplicationRules(std::string_view path, const CHVApp& edited) {
    CHVApp* app = m_parts.manager.Apps().FindApp(path);
    if (!app)
        return false;
    *app = edited;
    m_parts.manager.StoreApp(*app);
    m_parts.manager.PushAll();
    rebuildPerfChecks();
    return true;
}

ListChange WindowCommands::RemoveApplication(std::string_view path) {
    CHVApps& apps = m_parts.manager.Apps();
    const CHVApp* app = apps.FindApp(path);
    if (!app)
        return ListChange::NotFound;
    // The predefined system services entry is refused before the first deletion, so a refusal
    // leaves store and list as they were.
    if (app->IsSystemServices())
        return ListChange::PredefinedRefused;
    // The stored value goes first, while the application that names it is still in the list.
    deleteAppValue(m_parts.reg, *app, kApplicationsKey);
    // The path is copied because `app` must not be used once the application is removed, and the
    // quarantine still has to be searched for it.
    const std::string key = app->m_path;
    apps.RemoveApp(key);
    if (m_parts.quarantine)
        m_parts.quarantine->ChangeAndSave([&](CQuarantine& q) { return q.Apps().RemoveApp(key); });
    m_parts.manager.PushAll();
    return ListChange::Done;
}

ListChange WindowCommands::AddApplication(std::string_view path) {
    const std::string key = applicationKey(path);
    if (key.empty())
        return ListChange::NotFound;
    CHVApp* app = m_parts.manager.Apps().AddNewApp(key);
    // AddNewApp hands back no application when the key is already in the list, so the existing
    // entry and its rules stay as they are.
    if (!app)
        return ListChange::AlreadyPresent;
    // The file's identity is recorded at once, under the same key that the start-up check of
    // changed files is given.
    recordFileIdentity(m_parts.reg, *app, RuleBaseInfoKey());
    m_parts.manager.PushAll();
    rebuildPerfChecks();
    return ListChange::Done;
}

bool WindowCommands::RestoreApplicationDefaults(std::string_view path) {
    // An empty path stands for the whole rule base; any other restores the one application.
    return path.empty() ? m_parts.manager.RestoreDefaultRules() : m_parts.manager.RestoreDefaultRules(path);
}

std::vector<ApplicationRow> WindowCommands::ProcessRows() const {
    std::vector<ApplicationRow> rows;
    const CPermissionTable* permissions = m_parts.permissions;
    if (!permissions || !permissions->Block())
        return rows;
    const PermissionBlock& block = *permissions->Block();
    for (size_t i = 0; i < block.monitorCount(); ++i) {
        const auto values = block.monitorValues(i);
        // Counts the categories with a fixed answer; the number takes the place that the rule
        // count has in ApplicationRows. With two categories allowed, one denied and the rest on
        // ask, the row shows 3. The all-operations value is left out because it has a cell of its
        // own.
        int answered = 0;
        for (uint32_t category = 0; category < kCategoryCount; ++category) {
            if (category == kCategoryAllOperations || category == kCategoryPostMessage)
                continue;
            if (values[category] != kPermAsk)
                ++answered;
        }
        // A temporary application made from the key supplies the description, file name and
        // version; it does not enter the rule base.
        const CHVApp app{block.monitorKey(i)};
        rows.push_back({app.m_description, app.FileName(), app.m_version, answered, app.m_path,
                        processModeCell(values[kCategoryAllOperations])});
    }
    return rows;
}

bool WindowCommands::SetProcessMode(std::string_view path, uint8_t allOperations) {
    CPermissionTable* permissions = m_parts.permissions;
    // The entry is looked up first because SetPermission adds one for a path it does not know, as
    // AddProcessEntry uses it. Without this check, setting a mode could create an entry.
    if (!permissions || !permissions->FindPermissionEntry(path))
        return false;
    permissions->SetPermission(path, kCategoryAllOperations, allOperations);
    permissions->SavePermissions(false);
    return true;
}

std::optional<PermissionEditorInput>
WindowCommands::ProcessPermissionsToEdit(const ApplicationRow& row) const {
    if (!m_parts.permissions)
        return std::nullopt;
    return permissionEditorInput(*m_parts.permissions, row.path, row.description, row.version);
}

bool WindowCommands::EditProcessPermissions(std::string_view path, const PermissionValues& opened,
                                            const PermissionValues& edited) {
    CPermissionTable* permissions = m_parts.permissions;
    // Nothing is saved unless the edited values were applied.
    if (!permissions || !applyEditedPermissions(*permissions, path, opened, edited))
        return false;
    permissions->SavePermissions(false);
    return true;
}

ListChange WindowCommands::RemoveProcessEntry(std::string_view path) {
    CPermissionTable* permissions = m_parts.permissions;
    if (!permissions || !permissions->Block())
        return ListChange::Unavailable;
    if (!permissions->RemovePermissionEntry(path))
        return ListChange::NotFound;
    // A full save, so that the removed entry leaves the store too.
    permissions->SavePermissions(true);
    rebuildPerfChecks();
    if (m_parts.quarantine) {
        m_parts.quarantine->ChangeAndSave([&](CQuarantine& q) {
            // The index is looked up inside the change, right before it is used, because positions
            // in the table shift as entries come and go. The result tells ChangeAndSave whether
            // there was an entry to remove.
            const std::optional<size_t> index = q.Table().findMonitor(path);
            if (index)
                q.Table().removeMonitor(*index);
            return index.has_value();
        });
    }
    return ListChange::Done;
}

ListChange WindowCommands::AddProcessEntry(std::string_view path) {
    CPermissionTable* permissions = m_parts.permissions;
    if (!permissions || !permissions->Block())
        return ListChange::Unavailable;
    const std::string key = applicationKey(path);
    if (key.empty())
        return ListChange::NotFound;
    // Has to come before SetPermission, which would otherwise reset the all-operations value of an
    // existing entry to ask.
    if (permissions->FindPermissionEntry(key))
        return ListChange::AlreadyPresent;
    // Ask creates the entry without granting or denying anything.
    const std::optional<size_t> index = permissions->SetPermission(key, kCategoryAllOperations, kPermAsk);
    if (!index)
        return ListChange::Unavailable; // the list is full
    // The key is read back from the table, so that the identity is recorded for the path as the
    // table holds it.
    CHVApp app{permissions->Block()->monitorKey(*index)};
    recordFileIdentity(m_parts.reg, app, RuleBaseInfoKey());
    permissions->SavePermissions(false);
    rebuildPerfChecks();
    return ListChange::Done;
}

bool WindowCommands::RestoreProcessDefaults(std::string_view path) {
    CPermissionTable* permissions = m_parts.permissions;
    return permissions && permissions->ApplyPermissionDefaults(path);
}

void WindowCommands::SaveSessionState() {
    m_parts.settings.save(m_parts.reg);
    // The full save, as after a removal, where the single edits above make do with the lesser one.
    if (m_parts.permissions)
        m_parts.permissions->SavePermissions(true);
}

std::vector<PortRow> WindowCommands::PortRows() const {
    return refillPortList(m_parts.host, m_parts.portOwners, m_parts.serviceNames);
}

namespace {

std::string reportFolder(const WindowParts& parts) {
    return parts.reportFolder.empty() ? dataFolder() : parts.reportFolder;
}

// The viewer opens while "ProcPeriod" stands at its largest value, so that process training lets it
// start.
void openWithProcPeriodRaised(AppSettings& settings, const WindowCommands::OpenFile& open,
                              const std::string& path) {
    // The guard needs its name: an unnamed temporary would put the old value back before the
    // viewer opens. It covers only the call to `open`, so the viewer has to be started before that
    // call returns.
    const ProcPeriodRaise raise(settings);
    open(path);
}

} // namespace

std::optional<std::string> WindowCommands::QuickFirewallLogReport(const std::vector<FirewallLogLine>& lines,
                                                                  const OpenFile& open) {
    std::optional<std::string> path =
        writeQuickFirewallLogReport(reportFolder(m_parts), lines, currentReportContext());
    // No path means the report was not written, so there is nothing to open. Without an `open`
    // function the report is still written and its path returned.
    if (path && open)
        openWithProcPeriodRaised(m_parts.settings, open, *path);
    return path;
}

std::optional<std::string> WindowCommands::QuickPortTrackingReport(const OpenFile& open) {
    // The ports are listed anew for the report, so its rows can differ from those the window
    // showed a moment earlier.
    std::optional<std::string> path =
        writeQuickPortTrackingReport(reportFolder(m_parts), PortRows(), currentReportContext());
    if (path && open)
        openWithProcPeriodRaised(m_parts.settings, open, *path);
    return path;
}

bool WindowCommands::SaveFirewallLogReport(std::string_view path, const std::vector<FirewallLogLine>& lines) {
    return saveFirewallLogReport(path, lines, currentReportContext());
}

bool WindowCommands::SavePortTrackingReport(std::string_view path) {
    return savePortTrackingReport(path, PortRows(), currentReportContext());
}

} // namespace hv
