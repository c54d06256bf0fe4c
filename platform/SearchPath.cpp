/*
 * Finds a file by trying its name in a list of folders, the caller's before those of the machine's
 * PATH, and returning the first that exists. Each candidate is resolved to its real spelling and
 * then checked on the host. PATH is read again on each search that gets as far as the folders, so
 * a change to it takes effect at the next call.
 */
#include "platform/SearchPath.h"

#include "platform/DriveMap.h"
#include "platform/MachineEnvironment.h"
#include "platform/Paths.h"
#include "platform/ShortNames.h"

#include <filesystem>

namespace hv {

namespace {

std::string_view trimEntry(std::string_view entry) {
    // Blanks and quotes are removed in any mix, but only at the ends, so "C:\My Tools" in quotes
    // keeps its inner blank.
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t' || entry.front() == '"'))
        entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t' || entry.back() == '"'))
        entry.remove_suffix(1);
    return entry;
}

// Folders are ignored: "C:\v1.2\tool" has no dot here and gets the extension, while "tool." has
// one and does not.
bool lastComponentHasDot(std::string_view name) {
    const size_t slash = name.find_last_of("\\/");
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    return last.find('.') != std::string_view::npos;
}

// The real spelling of a candidate when it is an existing regular file.
std::optional<std::string> existingFile(const std::string& candidate) {
    std::optional<std::string> real = longPathName(candidate);
    if (!real)
        return std::nullopt;
    std::optional<std::string> host = windowsToHostPath(*real);
    std::error_code ec;
    // The error code overload reports a failed check as false instead of throwing. A folder of the
    // right name is no match.
    if (!host || !std::filesystem::is_regular_file(*host, ec))
        return std::nullopt;
    return real;
}

} // namespace

std::vector<std::string> machineSearchFolders() {
    std::vector<std::string> folders;
    const std::string path = machineVariable("PATH").value_or("");
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find(';', pos);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view entry = trimEntry(std::string_view(path).substr(pos, end - pos));
        // Expansion comes after the split, so a ";" inside a variable's value does not divide the
        // entry.
        if (!entry.empty())
            folders.push_back(expandEnvironmentStrings(entry));
        pos = end + 1;
    }
    return folders;
}

std::optional<std::string> searchPath(std::string_view fileName, const std::vector<std::string>& firstFolders,
                                      std::string_view extension) {
    if (fileName.empty())
        return std::nullopt;
    std::string name(fileName);
    // This precedes the drive letter test so that a full path gets the extension too.
    if (!extension.empty() && !lastComponentHasDot(name))
        name += extension;
    if (hasDriveLetter(name))
        return existingFile(name);
    std::vector<std::string> folders = firstFolders;
    for (std::string& folder : machineSearchFolders())
        folders.push_back(std::move(folder));
    for (const std::string& folder : folders) {
        if (std::optional<std::string> found = existingFile(folder + "\\" + name))
            return found;
    }
    return std::nullopt;
}

} // namespace hv
