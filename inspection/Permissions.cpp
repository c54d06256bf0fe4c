/*
 * Keeps the permission list and the execution list in one memory block, fills them from the
 * registry or, when a list comes up empty, from the defaults file, and writes them back in a
 * transaction. CreatePermissionBlock has to run first; SharePermissionBlock then hands the block
 * to the driver, and ReleasePermissionBlock saves, withdraws and frees it in that order. Changes
 * to the permission list run under a Changed guard that nests through the calls, while a change to
 * the execution list alone raises no notice. Beside the execution list, m_rememberedExec holds the
 * lasting flags that decisions for this run cover.
 */
#include "inspection/Permissions.h"

#include "inspection/PermissionStore.h"
#include "platform/AsciiCase.h"
#include "platform/DriveMap.h"
#include "platform/IniFile.h"
#include "platform/InstallLayout.h"
#include "platform/ModulePath.h"
#include "platform/Paths.h"
#include "platform/RegistryValues.h"
#include "rules/App.h"
#include "rules/DefaultRules.h"
#include "rules/ExecutableSearch.h"
#include "rules/FileIdentity.h"
#include "rules/RuleBaseStore.h"
#include "settings/GeneralSettings.h"

#include <algorithm>

namespace hv {
namespace {

constexpr char kPiModeValue[] = "PI Mode";
constexpr char kDetectUnknownValue[] = "DetectUnknown";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string withBackslashes(std::string text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

PermissionValues askingValues() {
    PermissionValues values;
    values.fill(kPermAsk);
    return values;
}

// The first quoted part of a command line with its quotes, or the whole line when it has none.
std::string commandLineProgram(const std::string& commandLine) {
    const size_t open = commandLine.find('"');
    std::string program = commandLine;
    if (open != std::string::npos) {
        const size_t close = commandLine.find('"', open + 1);
        if (close != std::string::npos)
            program = commandLine.substr(0, close + 1);
    }
    // With a closed pair of quotes the arguments are already cut off: "C:\Tools\a.exe" /s becomes
    // C:\Tools\a.exe. A line without quotes keeps its arguments, and a lone quote is merely
    // dropped.
    program.erase(std::remove(program.begin(), program.end(), '"'), program.end());
    return program;
}

} // namespace

std::optional<PermissionValues> parseProcessMonitorLine(std::string_view line) {
    if (!line.starts_with(kProcessMonitorLine))
        return std::nullopt;
    const std::string_view rest = trimmed(line.substr(kProcessMonitorLine.size()));
    PermissionValues values = askingValues();
    // Position in the text is the category, so blanks inside it count: "Process Monitor 1 0"
    // allows category 0, leaves 1 asking and denies 2. Characters past the last category are
    // ignored.
    for (size_t i = 0; i < std::min(rest.size(), kCategoryCount); ++i) {
        if (rest[i] == '1')
            values[i] = kPermAllowed;
        else if (rest[i] == '0')
            values[i] = kPermDenied;
    }
    return values;
}

std::string processStartPath(Registry& reg, const std::string& first, const std::string& second,
                             const std::string& third) {
    std::string path = !third.empty() ? third : !first.empty() ? first : commandLineProgram(second);
    std::string resolved = ResolveExecutableName(reg, path);
    // A name that resolves to nothing comes back as it was, so callers can receive text that is
    // not a full path.
    return resolved.empty() ? path : resolved;
}

CPermissionTable::CPermissionTable(Registry& reg, DeviceControl& device, PermissionSources sources)
    : m_reg(reg), m_device(device), m_sources(std::move(sources)) {}

// Nothing is saved here; changes since the last save survive only if ReleasePermissionBlock ran
// before.
CPermissionTable::~CPermissionTable() {
    // The driver must never keep reading a block this object no longer writes.
    if (m_shared)
        m_device.sharePermissions(-1);
}

PermissionBlock* CPermissionTable::CreatePermissionBlock() {
    // A second call returns the same block without reading the registry again, so changes made
    // meanwhile stay.
    if (m_block)
        return m_block.get();
    m_block = PermissionBlock::createShared();
    if (!m_block)
        return nullptr;
    // Loading has to come before the defaults: applying either set of defaults saves both lists
    // and the settings, and would otherwise overwrite a stored list that had not been read yet.
    LoadPermissions();
    // The count decides, not whether the key exists, so a list whose stored values were all
    // rejected also gets the defaults.
    if (m_block->monitorCount() == 0)
        ApplyPermissionDefaults();
    if (m_block->execCount() == 0)
        ApplyExecutionDefaults();
    return m_block.get();
}

bool CPermissionTable::SharePermissionBlock() {
    if (!m_block || !m_device.sharePermissions(m_block->descriptor()))
        return false;
    // Set only after the driver took the descriptor, so that the release and the destructor
    // withdraw only a block that was handed over.
    m_shared = true;
    return true;
}

void CPermissionTable::ReleasePermissionBlock() {
    if (!m_block)
        return;
    // The save reads the block and so comes first; the driver must let go of the block before the
    // reset below frees it.
    SavePermissions(true);
    if (m_shared)
        m_device.sharePermissions(-1);
    m_shared = false;
    m_block.reset();
}

bool CPermissionTable::SavePermissions(bool full) {
    if (!m_block)
        return false;
    // One transaction, because a full save deletes both keys before writing them again, and a
    // failure in between would otherwise leave the stored lists gone.
    return m_reg.transaction([&] { return saveLists(full); });
}

bool CPermissionTable::saveLists(bool full) {
    if (full && !(deleteKeyTree(m_reg, kProcessMonitorKey) && deleteKeyTree(m_reg, kPerm2ExecKey)))
        return false;
    if (!writeMonitorList(m_reg, kProcessMonitorKey, *m_block) ||
        !writeExecList(m_reg, kPerm2ExecKey, *m_block, m_rememberedExec))
        return false;
    return m_reg.createKey(RegRoot::CurrentUser, kGeneralSettingsKey) == RegStatus::Ok &&
           writeDword(m_reg, RegRoot::CurrentUser, kGeneralSettingsKey, kPiModeValue, m_block->piMode()) ==
               RegStatus::Ok &&
           writeDword(m_reg, RegRoot::CurrentUser, kGeneralSettingsKey, kDetectUnknownValue,
                      m_block->detectUnknown()) == RegStatus::Ok;
}

bool CPermissionTable::LoadPermissions() {
    if (!m_block)
        return false;
    // Opened before the lists are cleared, so that listeners hear of the load once, with
    // everything in place, and not once for each entry appended.
    auto change = Changed.Change();
    m_block->clearMonitor();
    m_block->clearExec();
    m_rememberedExec.clear();
    // The settings get their defaults before anything is read, so the early return below leaves
    // them defined rather than at their values from before the load. By then both lists are
    // loaded, even though the result is false.
    m_block->setPiMode(kDefaultPiMode);
    m_block->setDetectUnknown(kDefaultDetectUnknown);
    loadMonitorList();
    loadExecList();
    if (!openKeyForLoad(m_reg, RegRoot::CurrentUser, kGeneralSettingsKey))
        return false;
    m_block->setPiMode(
        readDword(m_reg, RegRoot::CurrentUser, kGeneralSettingsKey, kPiModeValue).value_or(kDefaultPiMode));
    m_block->setDetectUnknown(readDword(m_reg, RegRoot::CurrentUser, kGeneralSettingsKey, kDetectUnknownValue)
                                  .value_or(kDefaultDetectUnknown));
    return true;
}

// A value stored twice under names that differ only in their slashes would take two slots, and the
// second could never be found or released: the first one read stands.
void CPermissionTable::loadMonitorList() {
    forEachStoredValue(m_reg, kProcessMonitorKey, [&](const std::string& name, const RegValue& value) {
        const std::optional<PermissionValues> values = decodeMonitorValue(value);
        // The reverse of monitorValueName: the key's unnamed default value is the system entry.
        // Slashes are unified before the lookup, so C:/a.exe and C:\a.exe meet as one key.
        const std::string key = name.empty() ? std::string(kSystemEntryKey) : withBackslashes(name);
        if (values && !m_block->findMonitor(key))
            appendEntry(key, *values);
    });
}

void CPermissionTable::loadExecList() {
    forEachStoredValue(m_reg, kPerm2ExecKey, [&](const std::string& name, const RegValue& value) {
        const std::optional<uint8_t> flag = decodeExecValue(value);
        // An unnamed value is the key's default and belongs to no executable, so it is skipped.
        if (!name.empty() && flag)
            setExecEntry(*m_block, withBackslashes(name), *flag);
    });
}

std::optional<size_t> CPermissionTable::FindPermissionEntry(std::string_view path) const {
    if (!m_block)
        return std::nullopt;
    return m_block->findMonitor(path);
}

std::optional<size_t> CPermissionTable::SetPermission(std::string_view path, uint32_t category,
                                                      uint8_t value) {
    if (!m_block || category >= kCategoryCount)
        return std::nullopt;
    auto change = Changed.Change();
    std::optional<size_t> index = m_block->findMonitor(path);
    // A new application starts with every category asking, so setting one answer grants or denies
    // nothing else.
    if (!index)
        index = appendEntry(path, askingValues());
    if (index)
        setCategoryValue(m_block->monitorValues(*index), category, value);
    return index;
}

// Does not look for an existing entry itself: callers check findMonitor first, or the same path
// would take a second slot. A full list gives nothing, and then no file identity is recorded
// either.
std::optional<size_t> CPermissionTable::appendEntry(std::string_view path, const PermissionValues& values) {
    auto change = Changed.Change();
    std::optional<size_t> index = m_block->appendMonitor(path, values);
    if (index)
        recordFileInformation(m_block->monitorKey(*index));
    return index;
}

// Only a full path names a file whose identity can be recorded; "system" and the system services
// have none.
void CPermissionTable::recordFileInformation(std::string_view key) {
    if (key.find('\\') == std::string_view::npos)
        return;
    CHVApp app{std::string(key)};
    ensureFileIdentity(m_reg, app, RuleBaseInfoKey());
}

bool CPermissionTable::RemovePermissionEntry(std::string_view path) {
    const std::optional<size_t> index = FindPermissionEntry(path);
    if (!index)
        return false;
    // The guard opens only once the entry is known to exist, so a removal that finds nothing tells
    // no listener.
    auto change = Changed.Change();
    m_block->removeMonitor(*index);
    return true;
}

std::optional<size_t> CPermissionTable::FindExecEntry(std::string_view path) const {
    if (!m_block)
        return std::nullopt;
    return m_block->findExec(path);
}

std::optional<size_t> CPermissionTable::SetExecFlag(std::string_view path, uint8_t flag) {
    if (!m_block || flag > kExecAllowedThisRun)
        return std::nullopt;
    // The entry the flag lands on, found as setExecEntry finds it.
    const std::optional<size_t> before = m_block->findExec(path);
    // The old flag has to be read before setExecEntry overwrites it; it is what a decision for
    // this run may need to remember.
    const std::optional<uint8_t> previous =
        before ? std::optional<uint8_t>(m_block->execFlag(*before)) : std::nullopt;
    const std::optional<size_t> index = setExecEntry(*m_block, path, flag);
    if (!index)
        return index;
    // The map compares exact text and writeExecList looks up by the block's own path, so the
    // entry's spelling is the key, not the caller's.
    const std::string entry = m_block->execPath(*index);
    // Say the entry holds a lasting 0. An allowance for this run stores 0 in the map; a second one
    // finds the run bit already set, takes neither branch and keeps that 0; a lasting answer
    // erases it. An entry that is new also erases, which drops a flag left over from a removed
    // entry of the same path.
    if (!(flag & kExecThisRunBit) || !previous)
        m_rememberedExec.erase(entry);
    else if (!(*previous & kExecThisRunBit))
        m_rememberedExec[entry] = *previous;
    return index;
}

bool CPermissionTable::RemoveExecEntry(std::string_view path) {
    const std::optional<size_t> index = FindExecEntry(path);
    if (!index)
        return false;
    // A remembered flag for the path may stay in the map. It is not written, since writeExecList
    // walks the block's entries, and SetExecFlag drops it if the path returns.
    m_block->removeExec(*index);
    return true;
}

uint32_t CPermissionTable::SetPIMode(uint32_t value) {
    if (!m_block)
        return 0;
    const uint32_t previous = m_block->piMode();
    // Changes the block only; the registry follows at the next SavePermissions.
    m_block->setPiMode(value);
    return previous;
}

void CPermissionTable::SetDetectUnknown(uint32_t value) {
    if (m_block)
        m_block->setDetectUnknown(value);
}

// One source is enough, and a source that was not supplied is passed over.
bool CPermissionTable::IsKnownApplication(std::string_view path) const {
    if (m_sources.apps && m_sources.apps->FindApp(path))
        return true;
    if (m_sources.parents) {
        const auto found = m_sources.parents->find(parentKey(path));
        if (found != m_sources.parents->end() && found->second != 0)
            return true;
    }
    const std::optional<size_t> index = FindPermissionEntry(path);
    // Only an explicit allowance of all operations counts; an entry that asks or denies there does
    // not make the application known.
    return index && m_block->monitorValues(*index)[kCategoryAllOperations] == kPermAllowed;
}

bool CPermissionTable::SmartPassApplies(std::string_view targetPath) const {
    if (m_sources.quarantineTraining && m_sources.quarantineTraining())
        return false;
    // Applies only in mode 1 and only to a target no source knows; without a block it never
    // applies.
    return m_block && m_block->piMode() == 1 && !IsKnownApplication(targetPath);
}

std::string CPermissionTable::iniPath() const {
    return m_sources.iniPath.empty() ? resourceFile("dhv.ini") : m_sources.iniPath;
}

// A section names an executable by file name or path; SYSTEM stands for the system services. On a
// 64-bit system a program in the 32-bit system folder is stored under its native path.
std::string CPermissionTable::defaultsKey(const std::string& section) {
    if (section == kSystemSection)
        return std::string(kSystemServicesKey);
    const std::string resolved = ResolveExecutableName(m_reg, section);
    // A section for a program not found on this machine gives an empty key, which callers take as
    // a reason to skip it.
    if (resolved.empty())
        return {};
    return defaultRuleTarget(resolved).valueName;
}

bool CPermissionTable::ApplyPermissionDefaults(std::string_view appKey) {
    if (!m_block)
        return false;
    // One guard spans the clearing, the sections and the program's own entry, so listeners do not
    // see the half-built list.
    auto change = Changed.Change();
    const IniFile ini = IniFile::load(iniPath());
    const std::vector<std::string> sections = ini.sectionNames();
    if (sections.empty())
        return false;
    // With a key given the other entries stay, and only the matching section is laid over its
    // entry.
    if (appKey.empty())
        m_block->clearMonitor();
    applyDefaultSections(sections, ini, appKey);
    // Runs after the sections, because a section for the program itself would otherwise overwrite
    // its full allowance.
    applyOwnExecutable();
    return SavePermissions(true);
}

bool CPermissionTable::applyDefaultSections(const std::vector<std::string>& sections, const IniFile& ini,
                                            std::string_view appKey) {
    for (const std::string& section : sections) {
        const std::string key = defaultsKey(section);
        if (key.empty() || (!appKey.empty() && !equalsIgnoreCase(appKey, key)))
            continue;
        for (const std::string& line : ini.sectionLines(section)) {
            const std::optional<PermissionValues> values = parseProcessMonitorLine(line);
            if (!values)
                continue;
            // All values are replaced, including those the line leaves asking. If two lines, or
            // two sections with the same key, supply values, the later one wins, because it finds
            // the entry the earlier one made.
            if (const std::optional<size_t> index = m_block->findMonitor(key))
                std::copy(values->begin(), values->end(), m_block->monitorValues(*index).begin());
            else
                appendEntry(key, *values);
        }
    }
    return true;
}

// The program itself may do everything, whatever the defaults file says about it.
void CPermissionTable::applyOwnExecutable() {
    const std::string own = ownPath();
    if (own.empty())
        return;
    // SetPermission is used to find or append the entry; the fill then allows the remaining
    // categories. With a full list there is no index and nothing is filled.
    if (const std::optional<size_t> index = SetPermission(own, kCategoryAllOperations, kPermAllowed))
        std::ranges::fill(m_block->monitorValues(*index), kPermAllowed);
}

std::string CPermissionTable::ownPath() {
    if (!m_sources.ownPath.empty())
        return m_sources.ownPath;
    // A conversion that yields empty text is treated like a failed one, so the search by name
    // below still gets its turn.
    if (std::optional<std::string> own = hostToWindowsPath(modulePath()); own && !own->empty())
        return *own;
    return ResolveExecutableName(m_reg, kOwnExecutableName);
}

bool CPermissionTable::ApplyExecutionDefaults() {
    if (!m_block)
        return false;
    const IniFile ini = IniFile::load(iniPath());
    const std::vector<std::string> sections = ini.sectionNames();
    if (sections.empty())
        return false;
    m_block->clearExec();
    // The entries below go in through setExecEntry, which bypasses the bookkeeping of SetExecFlag,
    // so old remembered flags have to be dropped here.
    m_rememberedExec.clear();
    for (const std::string& section : sections) {
        // SYSTEM maps to the key of the system services, which is not an executable and has no
        // place in this list.
        if (section == kSystemSection)
            continue;
        const std::string key = defaultsKey(section);
        if (!key.empty())
            setExecEntry(*m_block, key, kExecAllowed);
    }
    // A full save, so that entries missing from the rebuilt list also leave the registry; the
    // permission list is written along with it.
    return SavePermissions(true);
}

} // namespace hv
