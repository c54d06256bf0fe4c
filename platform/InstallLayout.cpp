#include "platform/InstallLayout.h"

#include "platform/ModulePath.h"

#include <filesystem>

namespace hv {

namespace {

constexpr std::string_view kInstalledResources = "share/halvane";

// The folder of a file, or empty when the path has no slash to split at.
std::string_view folderOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string joined(const std::string& folder, std::string_view name) {
    if (folder.empty())
        return {};
    return folder + (folder.back() == '/' ? "" : "/") + std::string(name);
}

} // namespace

std::string resourceFolderOf(std::string_view executable) {
    const std::filesystem::path folder(folderOf(executable));
    if (folder.empty())
        return {};
    // The layout is chosen once for the whole folder, never file by file, so that an installed program
    // never mixes its own files with stray ones beside it.
    const std::filesystem::path installed = (folder.parent_path() / kInstalledResources).lexically_normal();
    std::error_code error;
    if (folder.has_relative_path() && std::filesystem::is_directory(installed, error))
        return installed.string();
    return folder.string();
}

const std::string& resourceFolder() {
    // A function-local static is initialised once even when several threads ask first.
    static const std::string folder = resourceFolderOf(modulePath());
    return folder;
}

std::string resourceFile(std::string_view relative) {
    return joined(resourceFolder(), relative);
}

std::string companionProgram(std::string_view name) {
    return joined(std::string(folderOf(modulePath())), name);
}

} // namespace hv
