/*
 * Imports default rules and parent decisions from an ini file into the registry, and finds the
 * section that belongs to an application key. ImportDefaultRules loads the file and runs an Import
 * inside one registry transaction; there each program section is resolved to an executable, and
 * defaultRuleTarget gives the value name its rules are stored under. Parent decisions gather in
 * the Import's own copy and are saved last. DefaultRuleSection applies the same resolving and
 * mapping to go from key to section, so a change to the mapping affects both.
 */
#include "rules/DefaultRules.h"

#include "platform/AsciiCase.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/InstallLayout.h"
#include "platform/Wow64.h"
#include "rules/App.h"
#include "rules/ExecutableSearch.h"
#include "rules/RuleDefinition.h"
#include "rules/RuleKeys.h"
#include "rules/StoredRule.h"

#include <vector>

namespace hv {

namespace {

constexpr std::string_view kSysWow64Folder = "\\syswow64\\";
constexpr std::string_view kParentAllowedLine = "Parent Allowed";
constexpr std::string_view kParentDeniedLine = "Parent Denied";

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The result is computed before the guard is destroyed, so the whole test runs within the guard's
// lifetime.
bool existsNatively(const std::string& path) {
    Wow64RedirectionGuard redirectionOff;
    return fileExists(path);
}

// What one section of the file contributes.
struct SectionContent {
    std::vector<StoredRule> rules;
    std::optional<uint32_t> parentDecision; // the last parent line decides
};

SectionContent readSection(const IniFile& ini, const std::string& section) {
    SectionContent content;
    // Parent lines must match exactly; other lines are tried as rules, and those that do not parse
    // are dropped. An unset decision means no parent line was found, which differs from 0, a
    // denial.
    for (const std::string& line : ini.sectionLines(section)) {
        if (line == kParentAllowedLine)
            content.parentDecision = kParentAllowed;
        else if (line == kParentDeniedLine)
            content.parentDecision = 0;
        else if (auto rule = parseRuleLine(line))
            content.rules.push_back(std::move(*rule));
    }
    return content;
}

std::vector<uint8_t> encodeRecords(const std::vector<StoredRule>& rules) {
    std::vector<uint8_t> data;
    data.reserve(rules.size() * kStoredRuleSize);
    for (const StoredRule& rule : rules) {
        const StoredRuleBytes bytes = encodeStoredRule(rule);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    return data;
}

// The records replace the value, which moves to the end of the key's values. No mode byte follows
// them, so the application loads in filter mode.
bool writeRules(Registry& reg, const std::string& valueName, const std::vector<StoredRule>& rules) {
    // NotFound is accepted because an application imported for the first time has no value yet.
    const RegStatus removed = reg.deleteValue(RegRoot::CurrentUser, kApplicationsKey, valueName);
    if (removed != RegStatus::Ok && removed != RegStatus::NotFound)
        return false;
    const std::vector<uint8_t> data = encodeRecords(rules);
    return reg.setValue(RegRoot::CurrentUser, kApplicationsKey, valueName, RegType::Binary, data) ==
           RegStatus::Ok;
}

class Import {
public:
    Import(Registry& reg, ParentDecisions parents, unsigned modeBits, std::string_view filter,
           const IniFile& ini)
        : m_reg(reg), m_parents(std::move(parents)), m_modeBits(modeBits), m_filter(filter), m_ini(ini) {}

    bool run(const std::vector<std::string>& sections) {
        if (m_modeBits & kImportParents)
            m_parents.clear();
        // Only an unfiltered rule import wipes the stored applications; with a filter the others
        // must stay. The key is created afterwards because the wipe removes it as well.
        if ((m_modeBits & kImportRules) && m_filter.empty() && !clearApplications())
            return false;
        if (m_reg.createKey(RegRoot::CurrentUser, kApplicationsKey) != RegStatus::Ok)
            return false;
        for (const std::string& section : sections) {
            // The filter is compared with the section name, not with the resolved path;
            // DefaultRuleSection turns an application key into such a name.
            if (!m_filter.empty() && !equalsIgnoreCase(m_filter, section))
                continue;
            if (!importSection(section))
                return false;
        }
        return saveParentDecisions(m_reg, m_parents, kAppsParentKey);
    }

    ParentDecisions& parents() { return m_parents; }

private:
    bool clearApplications() {
        const RegStatus status = m_reg.deleteTree(RegRoot::CurrentUser, kApplicationsKey);
        return status == RegStatus::Ok || status == RegStatus::NotFound;
    }

    bool importSection(const std::string& section) {
        if (section == kSystemSection)
            return importSystemSection(section);
        const std::string resolved = ResolveExecutableName(m_reg, section);
        if (resolved.empty())
            return true; // a section for a program this machine does not have
        const DefaultRuleTarget target = defaultRuleTarget(resolved);
        const SectionContent content = readSection(m_ini, section);
        if (content.parentDecision && (m_modeBits & kImportParents))
            recordParent(target, *content.parentDecision);
        return storeRules(target.valueName, content.rules);
    }

    // The system services have no executable and are never a parent; their rules live in the default
    // value, which is emptied before the section's rules are written.
    bool importSystemSection(const std::string& section) {
        if (!(m_modeBits & kImportRules))
            return true;
        // Needed because storeRules writes nothing for an empty list: without this step, a system
        // section that has no rules would leave the earlier ones in place.
        if (m_reg.setValue(RegRoot::CurrentUser, kApplicationsKey, "", RegType::Binary, {}) != RegStatus::Ok)
            return false;
        return storeRules("", readSection(m_ini, section).rules);
    }

    void recordParent(const DefaultRuleTarget& target, uint32_t decision) {
        // The decision is stored under the value name and, if that file exists, under the second
        // path too, so both copies of a program get the same answer.
        m_parents[parentKey(target.valueName)] = decision;
        if (!target.secondPath.empty() && existsNatively(target.secondPath))
            m_parents[parentKey(target.secondPath)] = decision;
    }

    // An empty list is a success that leaves the stored value alone, so a section with only a
    // parent line does not erase rules.
    bool storeRules(const std::string& valueName, const std::vector<StoredRule>& rules) {
        if (!(m_modeBits & kImportRules) || rules.empty())
            return true;
        return writeRules(m_reg, valueName, rules);
    }

    Registry& m_reg;
    ParentDecisions m_parents;
    unsigned m_modeBits;
    std::string m_filter;
    // Held by reference, so the loaded file must outlive the import, as the local in
    // ImportDefaultRules does.
    const IniFile& m_ini;
};

} // namespace

DefaultRuleTarget defaultRuleTarget(const std::string& resolvedPath) {
    if (!isWow64Process())
        return {resolvedPath, {}};
    // The folded copy is only searched; offsets found in it are applied to resolvedPath, which
    // keeps the original case in the value name.
    const std::string lower = toLowerAscii(resolvedPath);
    const size_t at = lower.find(kSysWow64Folder);
    // A path outside the folder keeps its name, and its counterpart is built in lower case:
    // C:\Windows\system32\cmd.exe gives c:\windows\syswow64\cmd.exe.
    if (at == std::string::npos)
        return {resolvedPath, replaceAll(lower, "system32", "syswow64")};
    const std::string rest = resolvedPath.substr(at + kSysWow64Folder.size());
    const std::string front = resolvedPath.substr(0, at);
    // Explorer maps to the parent folder, not to system32: C:\Windows\SysWOW64\explorer.exe
    // becomes C:\Windows\explorer.exe, while cmd.exe in that folder becomes
    // C:\Windows\system32\cmd.exe.
    if (lower.compare(at + kSysWow64Folder.size(), 12, "explorer.exe") == 0)
        return {front + "\\explorer.exe", resolvedPath};
    return {front + "\\system32\\" + rest, resolvedPath};
}

bool ImportDefaultRules(Registry& reg, ParentDecisions& parents, unsigned modeBits, std::string_view filter,
                        const std::string& iniPath) {
    const IniFile ini = IniFile::load(iniPath);
    const std::vector<std::string> sections = ini.sectionNames();
    // Leaving here, before the transaction, keeps stored rules and the caller's decisions as they
    // were when the file yields no sections.
    if (sections.empty()) {
        // The import has failed whether or not the empty rule base can be made.
        (void)reg.createKey(RegRoot::CurrentUser, kApplicationsKey);
        return false;
    }
    Import import(reg, parents, modeBits, filter, ini);
    // A false from any step undoes the registry changes of the whole import. The caller's map is
    // replaced only after success, so it does not get ahead of the registry.
    if (!reg.transaction([&] { return import.run(sections); }))
        return false;
    parents = std::move(import.parents());
    return true;
}

bool ImportDefaultRules(Registry& reg, ParentDecisions& parents, unsigned modeBits, std::string_view filter) {
    return ImportDefaultRules(reg, parents, modeBits, filter, resourceFile("dhv.ini"));
}

// Returns the first section whose value name equals the key. An empty result means none matched
// and must not be passed on as a filter, since ImportDefaultRules takes an empty filter to mean
// every section.
std::string DefaultRuleSection(Registry& reg, std::string_view appKey, const std::string& iniPath) {
    const IniFile ini = IniFile::load(iniPath);
    for (const std::string& section : ini.sectionNames()) {
        if (section == kSystemSection) {
            if (appKey == kSystemServicesKey)
                return section;
            continue;
        }
        if (appKey == kSystemServicesKey)
            continue;
        const std::string resolved = ResolveExecutableName(reg, section);
        if (!resolved.empty() && equalsIgnoreCase(defaultRuleTarget(resolved).valueName, appKey))
            return section;
    }
    return {};
}

} // namespace hv
