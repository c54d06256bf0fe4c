/*
 * Translates paths between drive-letter form and host form. C and Z are answered by code at each
 * call, while other letters live in one map behind a mutex that each accessor locks for itself.
 * Towards the host, a path is parsed, its drive's root fetched and its components matched one by
 * one against real folder entries. The way back compares the root of each mapped letter with the
 * host path and keeps the longest match.
 */
#include "platform/DriveMap.h"

#include "platform/AsciiCase.h"
#include "platform/Environment.h"
#include "platform/Paths.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace hv {

namespace {

struct Mapping {
    std::string root;
    DriveType type = DriveType::Fixed;
};

// Guards g_extra. It is not recursive, so code that holds it must not call driveHostRoot or
// driveType.
std::mutex g_mutex;
std::map<char, Mapping> g_extra;

// Resolves "." and ".." by text alone, without asking the disk: "/srv/a/../b/" becomes "/srv/b/",
// and the loop then strips the slash. The size test keeps "/" from becoming empty.
std::string normalizeHost(const std::string& path) {
    std::string out = fs::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

bool isFixedLetter(char upper) {
    return upper == 'C' || upper == 'Z';
}

std::string joinHost(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Looks at the entry itself, not at what it links to, so a dangling symbolic link still counts as
// present.
bool entryExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The components of a normalised absolute host path.
std::vector<std::string> hostComponents(const std::string& normalized) {
    // relative_path() drops the leading slash, so "/" yields no components and is a prefix of
    // every absolute path.
    std::vector<std::string> parts;
    for (const fs::path& p : fs::path(normalized).relative_path())
        if (!p.empty())
            parts.push_back(p.string());
    return parts;
}

// How many leading components of `path` are `root`'s components; -1 when root is not a prefix.
int prefixLength(const std::vector<std::string>& root, const std::vector<std::string>& path) {
    // Comparing whole components keeps "/srv/a" from passing as a prefix of "/srv/ab", as a
    // character comparison would.
    if (root.size() > path.size())
        return -1;
    for (size_t i = 0; i < root.size(); ++i)
        if (root[i] != path[i])
            return -1;
    return static_cast<int>(root.size());
}

} // namespace

bool mapDrive(char letter, const std::string& hostFolder, DriveType type) {
    const char upper = toUpperAscii(letter);
    if (upper < 'A' || upper > 'Z' || isFixedLetter(upper) || !fs::path(hostFolder).is_absolute())
        return false;
    std::lock_guard lock(g_mutex);
    g_extra[upper] = Mapping{normalizeHost(hostFolder), type};
    return true;
}

bool unmapDrive(char letter) {
    std::lock_guard lock(g_mutex);
    return g_extra.erase(toUpperAscii(letter)) > 0;
}

void resetDriveMap() {
    std::lock_guard lock(g_mutex);
    g_extra.clear();
}

std::optional<std::string> driveHostRoot(char letter) {
    const char upper = toUpperAscii(letter);
    if (upper == 'C')
        return normalizeHost(fs::absolute(driveCDirectory()).string());
    if (upper == 'Z')
        return std::string("/");
    std::lock_guard lock(g_mutex);
    auto it = g_extra.find(upper);
    if (it == g_extra.end())
        return std::nullopt;
    return it->second.root;
}

DriveType driveType(std::string_view rootPath) {
    if (!hasDriveLetter(rootPath) || rootPath.size() > 3)
        return DriveType::NoRootDir;
    if (rootPath.size() == 3 && rootPath[2] != '\\' && rootPath[2] != '/')
        return DriveType::NoRootDir;
    const char upper = toUpperAscii(rootPath[0]);
    if (isFixedLetter(upper))
        return DriveType::Fixed;
    std::lock_guard lock(g_mutex);
    auto it = g_extra.find(upper);
    return it == g_extra.end() ? DriveType::NoRootDir : it->second.type;
}

std::optional<std::string> findEntryIgnoreCase(const std::string& folder, const std::string& name) {
    if (entryExists(joinHost(folder, name)))
        return name;
    // Directory order is unspecified, so the smallest match is kept to make the answer repeatable:
    // "readme" with both "Readme" and "README" present gives "README". A folder that cannot be
    // listed ends the loop through `ec`.
    std::optional<std::string> best;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (equalsIgnoreCase(candidate, name) && (!best || candidate < *best))
            best = std::move(candidate);
    }
    return best;
}

std::optional<std::string> windowsToHostPath(std::string_view windowsPath) {
    std::optional<WindowsPath> parsed = parseWindowsPath(windowsPath);
    if (!parsed)
        return std::nullopt;
    std::optional<std::string> host = driveHostRoot(parsed->drive);
    if (!host)
        return std::nullopt;
    // Below a missing component nothing can exist, so the first miss turns further lookups off and
    // the remaining names are joined as given.
    bool resolving = true;
    for (const std::string& part : parsed->parts) {
        std::optional<std::string> real = resolving ? findEntryIgnoreCase(*host, part) : std::nullopt;
        resolving = real.has_value();
        *host = joinHost(*host, real ? *real : part);
    }
    return host;
}

std::optional<std::string> hostToWindowsPath(std::string_view hostPath) {
    if (hostPath.empty() || hostPath.front() != '/' || hostPath.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::vector<std::string> parts = hostComponents(normalizeHost(std::string(hostPath)));
    for (const std::string& part : parts)
        if (part.find('\\') != std::string::npos)
            return std::nullopt;
    char bestLetter = 0;
    int bestLength = -1;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::optional<std::string> root = driveHostRoot(letter);
        if (!root)
            continue;
        const int length = prefixLength(hostComponents(*root), parts);
        // The strict comparison gives a tie to the earlier letter. With D at /srv/data, the path
        // /srv/data/x scores 2 for D and 0 for Z, so it becomes D:\x.
        if (length > bestLength) {
            bestLength = length;
            bestLetter = letter;
        }
    }
    if (bestLength < 0)
        return std::nullopt;
    WindowsPath out{bestLetter, std::vector<std::string>(parts.begin() + bestLength, parts.end())};
    return formatWindowsPath(out);
}

} // namespace hv
