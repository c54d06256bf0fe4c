#pragma once

// The default rules: dhv.ini beside the executable holds one section per application (named by the
// executable's file name or path, or "SYSTEM" for the " System services" entry) with its rule lines
// (RuleDefinition.h) and its default parent decision ("Parent Allowed" or "Parent Denied"). The import
// writes them in the stored form of the rule base and rebuilds the parent decisions.
//
// The same file carries "Process Monitor" lines for the process permissions; they hold no "=" and are
// no rule lines, so this import passes over them.

#include "platform/Registry.h"
#include "rules/ParentDecisions.h"

#include <string>
#include <string_view>

namespace hv {

// Mode bits of an import.
inline constexpr unsigned kImportRules = 0x1;   // write the sections' rules under Applications
inline constexpr unsigned kImportParents = 0x2; // rebuild the parent decisions from the parent lines

// The section that stands for the " System services" entry (exact case).
inline constexpr std::string_view kSystemSection = "SYSTEM";

// The names an application of the default rules is stored under.
struct DefaultRuleTarget {
    std::string valueName;  // names its rules value and its parent decision
    std::string secondPath; // on a 64-bit system: the other view of the file, for the parent decision
};

// The target of a resolved executable path. Only a program redirected on a 64-bit system (WOW64) sees
// two views of the system folder: a path inside a "syswow64" folder is then stored in its native form
// (the system32 folder, or the Windows folder for explorer.exe) and keeps its resolved form as the
// second path; any other path stays and gets its syswow64 twin, lower case, as the second path.
// Elsewhere the path stays and there is no second path.
DefaultRuleTarget defaultRuleTarget(const std::string& resolvedPath);

// Imports the default-rule file at `iniPath`. `filter`, when not empty, names the one section to import
// (ASCII case ignored); every other section is left alone. With kImportRules and no filter the whole
// Applications key is replaced; with kImportParents `parents` is rebuilt from the parent lines. Every
// import ends by rewriting AppsParent from `parents`.
//
// The import is one transaction: a failure, or a crash on the way, leaves the stored rule base and
// parent decisions as they were, and `parents` is changed only when the import succeeds. A missing
// file, or one without sections, changes nothing at all (the Applications key is only created): it
// must not wipe the user's rules in the name of restoring defaults that cannot be read. Returns
// whether the file was read and everything was stored.
bool ImportDefaultRules(Registry& reg, ParentDecisions& parents, unsigned modeBits, std::string_view filter,
                        const std::string& iniPath);

// The same with the dhv.ini installed beside the running executable.
bool ImportDefaultRules(Registry& reg, ParentDecisions& parents, unsigned modeBits, std::string_view filter);

// The section of the file at `iniPath` that holds the defaults of one application: "SYSTEM" for the
// " System services" entry, else the first section whose name resolves to the application's key (ASCII
// case ignored), as the import would store it. Empty when the file has no section for it: restoring
// that application's defaults then imports nothing, since an empty filter would import every section.
std::string DefaultRuleSection(Registry& reg, std::string_view appKey, const std::string& iniPath);

} // namespace hv
