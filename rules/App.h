#pragma once

// One application of the rule base: its key (the full path of its executable), its mode, its own
// rules, the two built-in template lists, and the recorded identity of its executable.

#include "rules/AppResource.h"
#include "rules/StoredRule.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// Which rule list is compiled for the driver. Any other value acts as ModeFilter.
enum AppMode : int32_t {
    ModeAllow = 0,  // the allow-all templates
    ModeDeny = 1,   // the deny-all templates
    ModeFilter = 2, // the application's own rules
};

// The key of the entry that stands for the operating system's own services (leading blank included).
inline constexpr std::string_view kSystemServicesKey = " System services";

// Rule ids are drawn from 0-32767. Once an application holds every id of that range, NewRuleId hands
// out the lowest free id above it instead, so that adding a rule still succeeds and ids stay unique.
inline constexpr uint32_t kRuleIdRange = 32768;

using RuleList = std::vector<std::unique_ptr<CHVAppResource>>;

class CHVApp {
public:
    // Empty key and texts, identity 0, mode 2, templates made.
    CHVApp();
    // Mode 2, no own rules, templates made, then ReadVersionInfo.
    explicit CHVApp(std::string path);
    // Copies the key, texts, mode and identity, and each own rule through AddRuleCopy (new ids).
    CHVApp(const CHVApp& other);
    // Replaces the own rules with copies of the other's (new ids) and copies key, texts, mode and
    // identity. Assigning an application to itself changes nothing.
    CHVApp& operator=(const CHVApp& other);
    ~CHVApp();

    // Fills m_version, m_description and m_company from the executable's version resource. Keys that
    // are not drive paths (" System services", a bare file name) are never looked up as files.
    void ReadVersionInfo();

    // The text after the last backslash of the key; the whole key when it has none.
    std::string FileName() const;
    bool IsSystemServices() const;

    // The deny templates in ModeDeny, the allow templates in ModeAllow, the own rules otherwise.
    const RuleList& EffectiveRules() const;
    int RuleCount() const;
    int PersistentRuleCount() const;

    // An id that no own rule holds (see kRuleIdRange); the templates are not looked at.
    uint32_t NewRuleId() const;
    // Appends a copy (persistent copied) with a fresh id; returns the stored copy.
    CHVAppResource* AddRuleCopy(const CHVAppResource& rule);
    // Appends a rule built from a stored record: id 0, persistent 1.
    CHVAppResource* AddStoredRule(const StoredRule& record);

    // First own rule with equal protocol, ICMP types and port bounds (name and flags ignored).
    CHVAppResource* FindIdenticalRule(const CHVAppResource& rule) const;
    // First own rule with equal protocol and ICMP types whose ranges lie inside the given rule's.
    CHVAppResource* FindCoveredRule(const CHVAppResource& rule) const;
    CHVAppResource* FindRuleById(uint32_t id) const;
    bool RemoveRuleById(uint32_t id);
    void ClearRules();

    int32_t m_mode = ModeFilter;
    std::string m_path;
    RuleList m_rules; // own rules, in insertion order
    RuleList m_allowAllRules;
    RuleList m_denyAllRules;
    std::string m_version;
    std::string m_description;
    std::string m_company;
    uint64_t m_fileSize = 0;
    uint64_t m_lastWriteTime = 0; // FILETIME

private:
    void MakeTemplates();
    void CopyFrom(const CHVApp& other);
};

} // namespace hv
