/*
 * Works on the text of a path alone and looks up no file. The two directions share one extension
 * test, so that the suffix added for the list is taken off only where it could have been added.
 */
#include "driver/ExecEntryPath.h"

#include "platform/AsciiCase.h"

namespace hv {
namespace {

constexpr std::string_view kExeExtension = ".exe";

} // namespace

bool lacksExtension(std::string_view path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('\\');
    // A dot before the last backslash belongs to a folder, so "z:\a.b\curl" lacks an extension.
    return dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash);
}

std::string execEntryPath(std::string_view path) {
    std::string result(path);
    if (lacksExtension(path))
        result += kExeExtension;
    return result;
}

std::vector<std::string> execEntryForms(std::string_view path) {
    std::vector<std::string> forms{std::string(path)};
    if (lacksExtension(path))
        forms.push_back(execEntryPath(path));
    return forms;
}

std::vector<std::string> execEntryFiles(std::string_view entryPath) {
    std::vector<std::string> files{std::string(entryPath)};
    if (entryPath.size() <= kExeExtension.size())
        return files;
    const std::string_view stem = entryPath.substr(0, entryPath.size() - kExeExtension.size());
    // "a.b.exe" yields only itself: "a.b" has an extension and would never have been given ".exe".
    if (equalsIgnoreCase(entryPath.substr(stem.size()), kExeExtension) && lacksExtension(stem))
        files.emplace_back(stem);
    return files;
}

} // namespace hv
