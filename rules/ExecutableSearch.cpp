/*
 * Finds the file behind a bare executable name by trying several sources in turn, each one only
 * while no path has been found. Registry values are expanded and stripped of quotes before use.
 * Whichever path comes out must exist on disk and is then converted to its long form; every
 * failure ends in an empty string.
 */
#include "rules/ExecutableSearch.h"

#include "platform/AsciiCase.h"
#include "platform/Files.h"
#include "platform/MachineEnvironment.h"
#include "platform/RegistryValues.h"
#include "platform/SearchPath.h"
#include "platform/ShortNames.h"
#include "platform/SpecialFolders.h"
#include "platform/Wow64.h"

#include <optional>

namespace hv {
namespace {

constexpr std::string_view kInetInfo = "inetinfo.exe";
constexpr size_t kMaxPathLength = 260;

// Registered paths are often written in quotes, which are no part of the file's name.
std::string unquoted(std::string text) {
    // The length test leaves a lone quote as it is, since one character cannot be both the opening
    // and the closing quote.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

std::optional<std::string> expandedString(Registry& reg, const std::string& key, std::string_view name) {
    auto text = readString(reg, RegRoot::LocalMachine, key, name);
    // The limit applies to the stored text, before expansion, so up to 259 characters are
    // accepted. Quotes are removed only after expansion.
    if (!text || text->empty() || text->size() >= kMaxPathLength)
        return std::nullopt;
    return unquoted(expandEnvironmentStrings(*text));
}

std::optional<std::string> fromAppPaths(Registry& reg, std::string_view fileName) {
    std::string subKey;
    for (uint32_t i = 0; reg.enumSubKey(RegRoot::LocalMachine, kAppPathsKey, i, subKey) == RegStatus::Ok;
         ++i) {
        // The first matching subkey ends the search. If its default value is missing or unusable,
        // the result is empty and the caller moves on to the built-in places.
        if (equalsIgnoreCase(subKey, fileName))
            return expandedString(reg, std::string(kAppPathsKey) + "\\" + subKey, "");
    }
    return std::nullopt;
}

std::optional<std::string> fromBuiltIns(Registry& reg, std::string_view fileName) {
    if (equalsIgnoreCase(fileName, kInetInfo)) {
        if (auto path = expandedString(reg, kIisAdminServiceKey, "ImagePath"))
            return path;
    }
    if (equalsIgnoreCase(fileName, kBuiltInExecutableName)) {
        return specialFolderPath(SpecialFolder::ProgramFiles) + "\\" + std::string(kBuiltInExecutableFolder) +
               "\\" + std::string(kBuiltInExecutableName);
    }
    return std::nullopt;
}

} // namespace

std::string ResolveExecutableName(Registry& reg, std::string_view fileName) {
    if (fileName.empty())
        return {};
    // Stays in force until the function returns, so the search, the existence test and the
    // long-name lookup all see the same view of the system folders.
    Wow64RedirectionGuard redirectionOff;
    std::optional<std::string> path = searchPath(fileName);
    if (!path)
        path = fromAppPaths(reg, fileName);
    if (!path)
        path = fromBuiltIns(reg, fileName);
    if (!path)
        return {};
    // A path that does not exist ends the lookup; the later sources are not tried in its place.
    if (!fileExists(*path))
        return {};
    return longPathName(*path).value_or(std::string());
}

} // namespace hv
