#pragma once

// ui/core: what the windows decide without Qt (skins, colours, tips, help pages); builds everywhere.
//
// Skins: ".hvs" cabinet files in the data folder that hold another copy of the main window's page
// ("main.htm", "small.htm", "description.txt" and whatever the pages refer to). At start-up each is
// unpacked into a folder of its own under the skin root; those whose folder holds "description.txt"
// are listed and offered in the View menu's "Skins" submenu, and "Active Skin" picks the page the
// main window loads: 0 the built-in page, n the n-th listed skin.
//
// Decisions of this host:
// - Skin files are taken in the byte order of their names ("*.hvs", the extension in any case), so
//   that the menu keeps one order whatever the file system lists first.
// - Unpacked files are not held open for the run. Holding them kept other programs from changing a
//   skin under the window on the original system; here an open file stops nobody from replacing or
//   removing it, so the handles would only cost descriptors.
// - The description is the first 260 bytes of "description.txt" up to the first zero byte, with
//   trailing line ends and blanks taken off; text that is not UTF-8 is read as ISO-8859-1.
// - One skin unpacks at most kSkinLimits (64 MiB in at most 4,096 files). Skins are pages and
//   pictures of a few megabytes at most; the bounds leave them room many times over, while a skin
//   file of a megabyte or two that unpacks to gigabytes would otherwise fill the disk at every start.
//   A skin past them is refused whole, before anything is written, and the trace says so.
// - The skin root is used as given; below it nothing is written through a link: a link in place of a
//   skin's folder refuses that skin, and a file whose folder inside it is a link is not written (see
//   extractCabinet).

#include "platform/Cabinet.h"
#include "platform/Registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv {

class AppSettings;

inline constexpr uint32_t kSkinDefaultCommand = 32896; // "Default": the built-in page
inline constexpr uint32_t kSkinFirstCommand = 32897;   // the skin at list index 0
inline constexpr size_t kSkinDescriptionLimit = 260;
inline constexpr char kSkinExtension[] = ".hvs";
inline constexpr char kSkinDescriptionFile[] = "description.txt";
inline constexpr char kActiveSkinValue[] = "Active Skin";
inline constexpr CabinetLimits kSkinLimits{64ull << 20, 4096};

// The per-user local application data folder followed by "Halvane/"; when that cannot be made, the
// temporary folder followed by "Halvane/". Created here.
std::string defaultSkinRoot();

struct Skin {
    std::string folder;      // host path, with a trailing "/"
    std::string description; // the menu text
};

// The page the window is to show.
struct SkinPage {
    enum class Kind {
        Keep,    // "Active Skin" names no listed skin: the page shown stays
        BuiltIn, // the program's own main.htm or small.htm
        File,    // a skin's page: `path`
    };
    Kind kind = Kind::Keep;
    std::string path;
};

struct SkinMenuItem {
    std::string text;
    uint32_t id = 0;
    bool checked = false;
};

class CSkinCatalog {
public:
    // Unpacks every skin file of `dataFolder` into `skinRoot` + the file's name + "/" and lists those
    // with a description. A file that is not a cabinet, or whose cabinet is refused (past kSkinLimits,
    // or its folder a link), is skipped, said in the trace and never listed; the others are unpacked
    // all the same. Replaces what an earlier call listed.
    void UnpackSkins(const std::string& dataFolder, const std::string& skinRoot);

    const std::vector<Skin>& Skins() const { return m_skins; }

    // The page for "Active Skin" in the normal or the small layout.
    SkinPage PageFor(uint32_t activeSkin, bool smallLayout) const;

    // A command of the "Skins" submenu: "Active Skin" becomes id - 32896, is written at once under
    // General Settings (a store that refuses keeps the choice for this run) and the page for it is
    // returned. Nothing for an id below 32896, which is no skin command.
    std::optional<SkinPage> ChooseSkin(uint32_t commandId, Registry& reg, AppSettings& settings,
                                       bool smallLayout) const;

    // The submenu's items, "Default" first; empty when no skin is listed (the window then removes
    // the submenu and the item before it). The active skin's item is checked, "Default" when
    // "Active Skin" is 0, none when it names no listed skin.
    std::vector<SkinMenuItem> MenuItems(uint32_t activeSkin) const;

private:
    std::vector<Skin> m_skins;
};

// The description of a skin from the bytes of its "description.txt".
std::string skinDescription(const std::vector<uint8_t>& bytes);

} // namespace hv
