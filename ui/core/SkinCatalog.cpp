/*
 * Unpacks the skin files into folders of their own and turns the resulting list into menu items
 * and page paths. UnpackSkins has to run first, since PageFor, ChooseSkin and MenuItems read the
 * list it leaves in m_skins. A skin's position there is its identity: the active skin number is
 * the list index plus one, with 0 for the built-in page, so adding or removing a skin file can
 * make a stored number mean another skin.
 */
#include "ui/core/SkinCatalog.h"

#include "platform/AsciiCase.h"
#include "platform/Cabinet.h"
#include "platform/Diagnostics.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/RegistryValues.h"
#include "platform/TextEncoding.h"
#include "settings/GeneralSettings.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace hv {

namespace {

namespace fs = std::filesystem;

constexpr char kDefaultText[] = "Default";

bool isSkinFile(const fs::directory_entry& entry) {
    std::error_code error;
    if (!entry.is_regular_file(error))
        return false;
    const std::string name = entry.path().filename().string();
    // sizeof counts the terminating zero, hence the - 1. The strict comparison below also rules
    // out a file named just ".hvs".
    const size_t extension = sizeof kSkinExtension - 1;
    return name.size() > extension && equalsIgnoreCase(name.substr(name.size() - extension), kSkinExtension);
}

std::vector<fs::path> skinFiles(const std::string& dataFolder) {
    std::vector<fs::path> files;
    std::error_code error;
    // A folder that is missing or cannot be read sets the error and yields no files; an error
    // midway ends the walk with those found so far.
    for (fs::directory_iterator it(dataFolder, error), end; !error && it != end; it.increment(error)) {
        if (isSkinFile(*it))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    return files;
}

// The description file at the root of the skin folder, whatever the case of its name.
std::optional<fs::path> descriptionFile(const std::string& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error) &&
            equalsIgnoreCase(it->path().filename().string(), kSkinDescriptionFile))
            return it->path();
    }
    return std::nullopt;
}

bool makeFolder(const std::string& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    // Asks the file system instead of using create_directories' result, which is false for a
    // folder that already exists.
    return fs::is_directory(folder, error);
}

} // namespace

std::string defaultSkinRoot() {
    const std::string root = cacheHome() + "/Halvane/";
    if (makeFolder(root))
        return root;
    const std::string fallback = tempDirectory() + "/Halvane/";
    // The result is not checked here: UnpackSkins makes the root again and lists nothing if that
    // fails.
    makeFolder(fallback);
    return fallback;
}

std::string skinDescription(const std::vector<uint8_t>& bytes) {
    const size_t limit = std::min(bytes.size(), kSkinDescriptionLimit);
    const auto end = std::find(bytes.begin(), bytes.begin() + ptrdiff_t(limit), uint8_t(0));
    std::string text(bytes.begin(), end);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return validUtf8(text) ? text : latin1ToUtf8(text);
}

void CSkinCatalog::UnpackSkins(const std::string& dataFolder, const std::string& skinRoot) {
    // Cleared before anything can fail, so a root that cannot be made leaves an empty list, not
    // the earlier one.
    m_skins.clear();
    std::string root = skinRoot;
    if (root.empty() || root.back() != '/')
        root += '/';
    if (!makeFolder(root))
        return;
    for (const fs::path& file : skinFiles(dataFolder)) {
        // The folder keeps the extension, as in "Blue.hvs/", so each skin file unpacks into a
        // folder named exactly after it.
        const std::string folder = root + file.filename().string() + "/";
        if (!makeFolder(folder))
            continue;
        const CabinetExtraction extraction = extractCabinet(file.string(), folder, kSkinLimits);
        if (!extraction.ok()) {
            trace("skin %s not unpacked: %s", file.string().c_str(), extraction.error.c_str());
            continue;
        }
        const std::optional<fs::path> description = descriptionFile(folder);
        // The unpacked files stay on disk, but the skin gets no number and the next one listed
        // takes its place.
        if (!description)
            continue;
        const auto bytes = readRegularFile(description->string(), kSkinDescriptionLimit * 16);
        // When no bytes could be read the skin is still listed, with an empty menu text.
        m_skins.push_back({folder, skinDescription(bytes.value_or(std::vector<uint8_t>{}))});
    }
}

SkinPage CSkinCatalog::PageFor(uint32_t activeSkin, bool smallLayout) const {
    if (activeSkin == 0)
        return {SkinPage::Kind::BuiltIn, {}};
    // Numbers count from 1: with two skins listed, 2 picks m_skins[1] and 3 keeps the page shown.
    if (activeSkin > m_skins.size())
        return {SkinPage::Kind::Keep, {}};
    return {SkinPage::Kind::File, m_skins[activeSkin - 1].folder + (smallLayout ? "small.htm" : "main.htm")};
}

std::optional<SkinPage> CSkinCatalog::ChooseSkin(uint32_t commandId, Registry& reg, AppSettings& settings,
                                                 bool smallLayout) const {
    if (commandId < kSkinDefaultCommand)
        return std::nullopt;
    // The check above keeps this unsigned subtraction from wrapping. 32896 gives 0 and 32898 gives
    // 2; an id beyond the listed skins is stored as well, and PageFor then answers Keep.
    const uint32_t active = commandId - kSkinDefaultCommand;
    settings.m_activeSkin = active;
    reg.transaction([&] {
        return reg.createKey(RegRoot::CurrentUser, kGeneralSettingsKey) == RegStatus::Ok &&
               writeDword(reg, RegRoot::CurrentUser, kGeneralSettingsKey, kActiveSkinValue, active) ==
                   RegStatus::Ok;
    });
    return PageFor(active, smallLayout);
}

std::vector<SkinMenuItem> CSkinCatalog::MenuItems(uint32_t activeSkin) const {
    std::vector<SkinMenuItem> items;
    if (m_skins.empty())
        return items;
    items.push_back({kDefaultText, kSkinDefaultCommand, activeSkin == 0});
    // Index i gets id 32897 + i and is checked for active skin i + 1, the same number ChooseSkin
    // derives from that id.
    for (size_t i = 0; i < m_skins.size(); ++i)
        items.push_back({m_skins[i].description, kSkinFirstCommand + uint32_t(i), activeSkin == i + 1});
    return items;
}

} // namespace hv
