#pragma once

// The special folders of the simulated machine, in Windows form and without a trailing backslash.
// The Windows and Program Files folders are on drive C:; the folders that hold per-user and common
// data are host folders (the XDG ones, see Environment.h) seen through the drive map, so they read
// as Z:\... unless they lie inside drive C:'s folder.

#include <string>

namespace hv {

enum class SpecialFolder {
    Windows,            // C:\Windows
    System,             // C:\Windows\system32
    ProgramFiles,       // C:\Program Files
    CommonProgramFiles, // C:\Program Files\Common Files
    CommonAppData,      // dataHome()
    LocalAppData,       // cacheHome()
    AppData,            // configHome()
    Profile,            // homeDirectory()
    Temp,               // tempDirectory()
};

// The folder's Windows path. With `create`, the folder is made on the host when missing (like the
// create flag of the shell's folder query); a failure to create it still returns the path.
std::string specialFolderPath(SpecialFolder folder, bool create = false);

} // namespace hv
