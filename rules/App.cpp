/*
 * Holds one application's rules together with the texts read from its executable. The constructors
 * make the four templates before any rule is added, so EffectiveRules has a list ready for either
 * template mode. Own rules then arrive through AddRuleCopy, which draws a fresh id, or
 * AddStoredRule, which sets 0. CopyFrom appends to m_rules, so assignment has to clear the list
 * beforehand. m_rules owns the rules: the pointers that the Add and Find methods return survive
 * growth of the list but end when the rule is removed or the list is cleared.
 */
#include "rules/App.h"

#include "platform/AsciiCase.h"
#include "platform/Paths.h"
#include "platform/PeVersion.h"
#include "platform/StringTable.h"
#include "platform/Wow64.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace hv {
namespace {

constexpr uint32_t kStringDeny = 1256;
constexpr uint32_t kStringAllow = 1257;
constexpr uint32_t kStringAllTcp = 1292;
constexpr uint32_t kStringAllUdp = 1293;

// Language and code page looked up when the file has no translation table.
constexpr uint16_t kDefaultLanguage = 0x0409;
constexpr uint16_t kDefaultCodePage = 0x04E4;

// Random draws before NewRuleId falls back to a search of the free ids, so that it ends however
// crowded the id range is.
constexpr int kRandomDraws = 64;

// Only the upper port bounds are set; the lower ones keep their default 0, so both ranges are
// 0-65535. Persistence is set to 0 over the class default of 1, which makes a template an
// in-memory rule.
std::unique_ptr<CHVAppResource> makeTemplate(uint32_t actionString, uint32_t protocolString,
                                             uint16_t protocol, uint32_t flags, uint32_t id) {
    auto rule = std::make_unique<CHVAppResource>();
    rule->m_name = loadString(actionString) + loadString(protocolString);
    rule->m_protocol = protocol;
    rule->m_localPortHigh = 0xFFFF;
    rule->m_remotePortHigh = 0xFFFF;
    rule->m_flags = flags;
    rule->m_persistent = 0;
    rule->m_id = id;
    return rule;
}

// One generator per thread, seeded once: reseeding from the clock on every call would replay the same
// numbers within a second and make each new id walk past all those drawn before it.
std::minstd_rand& ruleIdEngine() {
    // The seed is the two clocks XORed and cut to 32 bits. Being thread_local, the engine needs no
    // lock although NewRuleId is const and changes it.
    thread_local std::minstd_rand engine(
        static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count() ^
                              std::chrono::steady_clock::now().time_since_epoch().count()));
    return engine;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty match would be found without end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

std::string nonEmptyString(const VersionInfo& info, const std::string& table, const char* name) {
    auto text = info.queryString("\\StringFileInfo\\" + table + "\\" + name);
    return text ? *text : std::string();
}

std::string fixedVersionText(const VersionInfo& info) {
    const auto fixed = info.fixedFileInfo();
    if (!fixed)
        return {};
    // Each 32-bit half carries two 16-bit numbers, high word first: 0x00050001 and 0x0A280000 give
    // 5.1.2600.0.
    return std::to_string(fixed->fileVersionMS >> 16) + "." + std::to_string(fixed->fileVersionMS & 0xFFFF) +
           "." + std::to_string(fixed->fileVersionLS >> 16) + "." +
           std::to_string(fixed->fileVersionLS & 0xFFFF);
}

std::string firstNonEmpty(const std::string& a, const std::string& b) {
    return a.empty() ? b : a;
}

} // namespace

CHVApp::CHVApp() {
    MakeTemplates();
}

CHVApp::CHVApp(std::string path) : m_path(std::move(path)) {
    MakeTemplates();
    ReadVersionInfo();
}

CHVApp::CHVApp(const CHVApp& other) {
    MakeTemplates();
    CopyFrom(other);
}

CHVApp& CHVApp::operator=(const CHVApp& other) {
    if (this == &other)
        return *this;
    // Without the self-assignment test above, this would empty the very rules that CopyFrom is
    // about to read.
    ClearRules();
    CopyFrom(other);
    return *this;
}

CHVApp::~CHVApp() = default;

// Leaves the templates out: each object keeps those it made for itself.
void CHVApp::CopyFrom(const CHVApp& other) {
    m_path = other.m_path;
    m_version = other.m_version;
    m_description = other.m_description;
    m_company = other.m_company;
    m_mode = other.m_mode;
    m_fileSize = other.m_fileSize;
    m_lastWriteTime = other.m_lastWriteTime;
    for (const auto& rule : other.m_rules)
        AddRuleCopy(*rule);
}

void CHVApp::MakeTemplates() {
    m_allowAllRules.clear();
    m_denyAllRules.clear();
    const uint32_t allow = RF_ALL_SCOPES | RF_ALLOW;
    m_allowAllRules.push_back(makeTemplate(kStringAllow, kStringAllTcp, kProtocolTcp, allow, NewRuleId()));
    m_allowAllRules.push_back(makeTemplate(kStringAllow, kStringAllUdp, kProtocolUdp, allow, NewRuleId()));
    m_denyAllRules.push_back(
        makeTemplate(kStringDeny, kStringAllTcp, kProtocolTcp, RF_ALL_SCOPES, NewRuleId()));
    m_denyAllRules.push_back(
        makeTemplate(kStringDeny, kStringAllUdp, kProtocolUdp, RF_ALL_SCOPES, NewRuleId()));
}

void CHVApp::ReadVersionInfo() {
    m_version.clear();
    // The file name serves as description until a non-empty text replaces it, so it also remains
    // after the early returns below.
    m_description = FileName();
    if (!hasDriveLetter(m_path))
        return;
    std::optional<VersionInfo> info;
    {
        // The block ends the guard right after the read, so redirection is not left off for the
        // rest of the method.
        Wow64RedirectionGuard redirectionOff;
        info = readVersionInfo(m_path);
    }
    if (!info)
        return;
    Translation translation{kDefaultLanguage, kDefaultCodePage};
    // Only the first listed translation is used, for all the texts below.
    if (const auto table = info->translations(); !table.empty())
        translation = table.front();
    const std::string key = stringTableKey(translation.language, translation.codePage);

    const std::string description = firstNonEmpty(nonEmptyString(*info, key, "FileDescription"),
                                                  nonEmptyString(*info, key, "ProductName"));
    if (!description.empty())
        m_description = description;
    m_version = firstNonEmpty(nonEmptyString(*info, key, "FileVersion"),
                              nonEmptyString(*info, key, "ProductVersion"));
    m_company = nonEmptyString(*info, key, "CompanyName");
    if (!m_version.empty()) {
        // The order matters: "5, 1, 2600, 0" becomes "5.1.2600.0" here, whereas replacing the bare
        // comma first would leave the blanks in. The second pass handles "5,1,2600,0".
        replaceAll(m_version, ", ", ".");
        replaceAll(m_version, ",", ".");
    } else {
        m_version = fixedVersionText(*info);
    }
}

std::string CHVApp::FileName() const {
    const size_t slash = m_path.rfind('\\');
    return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

bool CHVApp::IsSystemServices() const {
    return equalsIgnoreCase(m_path, kSystemServicesKey);
}

const RuleList& CHVApp::EffectiveRules() const {
    if (m_mode == ModeDeny)
        return m_denyAllRules;
    if (m_mode == ModeAllow)
        return m_allowAllRules;
    return m_rules;
}

int CHVApp::RuleCount() const {
    return static_cast<int>(m_rules.size());
}

int CHVApp::PersistentRuleCount() const {
    return static_cast<int>(std::count_if(m_rules.begin(), m_rules.end(),
                                          [](const auto& rule) { return rule->m_persistent != 0; }));
}

uint32_t CHVApp::NewRuleId() const {
    std::vector<uint32_t> used;
    used.reserve(m_rules.size());
    for (const auto& rule : m_rules)
        used.push_back(rule->m_id);
    std::sort(used.begin(), used.end());
    // Both bounds are inclusive, so the draw covers 0-32767.
    std::uniform_int_distribution<uint32_t> draw(0, kRuleIdRange - 1);
    for (int i = 0; i < kRandomDraws; ++i) {
        const uint32_t id = draw(ruleIdEngine());
        if (!std::binary_search(used.begin(), used.end(), id))
            return id;
    }
    // The range is crowded: take the lowest free id, above the range once every id in it is taken.
    uint32_t candidate = 0;
    // Equal ids are passed over, since stored rules can share 0. With 0, 0, 1, 3 in use the
    // candidate goes to 1, stays there, goes to 2, and the loop stops at 3.
    for (uint32_t id : used) {
        if (id > candidate)
            break;
        if (id == candidate)
            ++candidate;
    }
    return candidate;
}

CHVAppResource* CHVApp::AddRuleCopy(const CHVAppResource& rule) {
    auto copy = std::make_unique<CHVAppResource>(rule);
    // The copy brought the source's id along; it gets its own before joining the list, while
    // NewRuleId still sees only the rules already there.
    copy->m_id = NewRuleId();
    m_rules.push_back(std::move(copy));
    return m_rules.back().get();
}

CHVAppResource* CHVApp::AddStoredRule(const StoredRule& record) {
    auto rule = std::make_unique<CHVAppResource>();
    rule->m_name = record.name;
    rule->m_protocol = record.protocol;
    rule->m_localPortLow = record.localPortLow;
    rule->m_localPortHigh = record.localPortHigh;
    rule->m_remotePortLow = record.remotePortLow;
    rule->m_remotePortHigh = record.remotePortHigh;
    rule->m_icmpTypes = record.icmpTypes;
    rule->m_flags = record.flags;
    // No id is drawn here, so rules added this way share 0, and FindRuleById(0) returns the first
    // of them.
    rule->m_id = 0;
    rule->m_persistent = 1;
    m_rules.push_back(std::move(rule));
    return m_rules.back().get();
}

CHVAppResource* CHVApp::FindIdenticalRule(const CHVAppResource& rule) const {
    for (const auto& own : m_rules) {
        if (own->SameTraffic(rule))
            return own.get();
    }
    return nullptr;
}

// The test runs from the own rule to the given one: an own rule for port 80 is found when the
// given rule spans 0-65535, but not the other way round.
CHVAppResource* CHVApp::FindCoveredRule(const CHVAppResource& rule) const {
    for (const auto& own : m_rules) {
        if (own->CoveredBy(rule))
            return own.get();
    }
    return nullptr;
}

CHVAppResource* CHVApp::FindRuleById(uint32_t id) const {
    for (const auto& own : m_rules) {
        if (own->m_id == id)
            return own.get();
    }
    return nullptr;
}

bool CHVApp::RemoveRuleById(uint32_t id) {
    auto it =
        std::find_if(m_rules.begin(), m_rules.end(), [id](const auto& rule) { return rule->m_id == id; });
    if (it == m_rules.end())
        return false;
    m_rules.erase(it);
    return true;
}

void CHVApp::ClearRules() {
    m_rules.clear();
}

} // namespace hv
