#include "platform/ShortNames.h"

#include "platform/AsciiCase.h"
#include "platform/DriveMap.h"
#include "platform/Paths.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unordered_map>

namespace fs = std::filesystem;

namespace hv {

namespace {

constexpr std::string_view kSpecialShortChars = "$%'-_@~`!(){}^#&";

bool isShortNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           kSpecialShortChars.find(c) != std::string_view::npos;
}

// Upper-cases and replaces what a short name cannot hold; non-ASCII characters become one "_" each.
std::string cleanForShortName(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ')
            continue;
        if (c >= 0x80 && (c & 0xC0) == 0x80)
            continue; // a UTF-8 continuation byte: its character already gave one "_"
        out += isShortNameChar(static_cast<char>(c)) ? toUpperAscii(static_cast<char>(c)) : '_';
    }
    return out;
}

struct ShortParts {
    std::string base;
    std::string extension;
};

ShortParts splitForShortName(std::string_view name) {
    while (!name.empty() && name.front() == '.')
        name.remove_prefix(1);
    ShortParts parts;
    const size_t dot = name.rfind('.');
    std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
    if (dot != std::string_view::npos)
        parts.extension = cleanForShortName(name.substr(dot + 1)).substr(0, 3);
    std::string cleanBase = cleanForShortName(base);
    std::erase(cleanBase, '.');
    parts.base = cleanBase.empty() ? "_" : cleanBase;
    return parts;
}

std::string numberedShortName(const ShortParts& parts, unsigned n) {
    const std::string tail = "~" + std::to_string(n);
    const size_t baseLength = std::min<size_t>({6, parts.base.size(), 8 - std::min<size_t>(tail.size(), 7)});
    std::string out = parts.base.substr(0, baseLength) + tail;
    if (!parts.extension.empty())
        out += "." + parts.extension;
    return out;
}

std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

std::string joinHost(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The real name in `names` that `component` stands for: exact, without case, or as a short name.
std::optional<std::string> matchComponent(const std::string& folder, const std::string& component,
                                          const std::map<std::string, std::string>& shorts) {
    if (std::optional<std::string> real = findEntryIgnoreCase(folder, component))
        return real;
    if (component.find('~') == std::string::npos)
        return std::nullopt;
    for (const auto& [longName, shortName] : shorts)
        if (equalsIgnoreCase(shortName, component))
            return longName;
    return std::nullopt;
}

using ShortNameMap = std::map<std::string, std::string>;

// Listing a folder and naming every entry is what one short form costs, and a table of a thousand
// applications in one folder asks for it a thousand times in a row. The names of a folder are kept
// while the folder keeps its inode and modification time. A folder changed in the last two seconds
// is not kept: on a file system with coarse time stamps, a second change within the same tick would
// leave the time as it was.
class FolderNameCache {
public:
    std::shared_ptr<const ShortNameMap> names(const std::string& folder) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0)
            return std::make_shared<const ShortNameMap>(shortNamesOf(listFolder(folder)));
        std::lock_guard lock(m_lock);
        auto found = m_entries.find(folder);
        if (found != m_entries.end() && found->second.matches(st))
            return found->second.names;
        auto names = std::make_shared<const ShortNameMap>(shortNamesOf(listFolder(folder)));
        if (settled(st)) {
            if (m_entries.size() >= kMaxFolders)
                m_entries.clear();
            m_entries[folder] = Entry{st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, names};
        }
        return names;
    }

private:
    static constexpr size_t kMaxFolders = 256;
    static constexpr int64_t kSettleSeconds = 2;

    struct Entry {
        dev_t device;
        ino_t inode;
        time_t seconds;
        long nanoseconds;
        std::shared_ptr<const ShortNameMap> names;

        bool matches(const struct stat& st) const {
            return device == st.st_dev && inode == st.st_ino && seconds == st.st_mtim.tv_sec &&
                   nanoseconds == st.st_mtim.tv_nsec;
        }
    };

    static bool settled(const struct stat& st) {
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        return now - int64_t(st.st_mtim.tv_sec) >= kSettleSeconds;
    }

    std::mutex m_lock;
    std::unordered_map<std::string, Entry> m_entries;
};

std::shared_ptr<const ShortNameMap> folderShortNames(const std::string& folder) {
    static FolderNameCache cache;
    return cache.names(folder);
}

struct ResolvedComponent {
    std::string longName;
    std::string shortName;
};

// Resolves every component of an existing path; nothing when one of them does not exist.
std::optional<std::pair<char, std::vector<ResolvedComponent>>> resolveExisting(std::string_view windowsPath) {
    std::optional<WindowsPath> parsed = parseWindowsPath(windowsPath);
    if (!parsed)
        return std::nullopt;
    std::optional<std::string> folder = driveHostRoot(parsed->drive);
    std::error_code ec;
    if (!folder || !fs::is_directory(*folder, ec))
        return std::nullopt;
    std::vector<ResolvedComponent> out;
    for (const std::string& component : parsed->parts) {
        const std::shared_ptr<const ShortNameMap> shorts = folderShortNames(*folder);
        std::optional<std::string> real = matchComponent(*folder, component, *shorts);
        const auto shortName = real ? shorts->find(*real) : shorts->end();
        if (shortName == shorts->end())
            return std::nullopt;
        out.push_back({*real, shortName->second});
        *folder = joinHost(*folder, *real);
    }
    return std::make_pair(parsed->drive, std::move(out));
}

} // namespace

bool isValidShortName(std::string_view name) {
    const size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3)
        return false;
    if (dot != std::string_view::npos && extension.empty())
        return false;
    return std::all_of(base.begin(), base.end(), isShortNameChar) &&
           std::all_of(extension.begin(), extension.end(), isShortNameChar);
}

std::map<std::string, std::string> shortNamesOf(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::map<std::string, std::string> result;
    std::set<std::string> taken;
    std::vector<std::string> generated;
    for (const std::string& name : names) {
        if (isValidShortName(name) && taken.insert(toUpperAscii(name)).second)
            result[name] = toUpperAscii(name);
        else
            generated.push_back(name);
    }
    // Names that share a base and extension try the same candidates in the same order, so each group
    // resumes after the number its previous member took instead of starting again at 1.
    std::map<std::pair<std::string, std::string>, unsigned> nextNumber;
    for (const std::string& name : generated) {
        const ShortParts parts = splitForShortName(name);
        unsigned& n = nextNumber.try_emplace({parts.base.substr(0, 6), parts.extension}, 1).first->second;
        for (;; ++n) {
            std::string candidate = numberedShortName(parts, n);
            if (taken.insert(candidate).second) {
                result[name] = std::move(candidate);
                ++n;
                break;
            }
        }
    }
    return result;
}

std::optional<std::string> longPathName(std::string_view windowsPath) {
    auto resolved = resolveExisting(windowsPath);
    if (!resolved)
        return std::nullopt;
    WindowsPath out{resolved->first, {}};
    for (const ResolvedComponent& component : resolved->second)
        out.parts.push_back(component.longName);
    return formatWindowsPath(out);
}

std::optional<std::string> shortPathName(std::string_view windowsPath) {
    auto resolved = resolveExisting(windowsPath);
    if (!resolved)
        return std::nullopt;
    WindowsPath out{resolved->first, {}};
    for (const ResolvedComponent& component : resolved->second)
        out.parts.push_back(component.shortName);
    return formatWindowsPath(out);
}

} // namespace hv
