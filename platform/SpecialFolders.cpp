#include "platform/SpecialFolders.h"

#include "platform/DriveMap.h"
#include "platform/Environment.h"

namespace hv {

namespace {

// A host folder in Windows form. A relative XDG value cannot be placed on a drive; the folder then
// falls back to one on drive C: so that callers still get a usable, rooted path.
std::string hostFolder(const std::string& host, const char* fallback) {
    std::optional<std::string> windows = hostToWindowsPath(host);
    return windows ? *windows : std::string(fallback);
}

std::string folderPath(SpecialFolder folder) {
    switch (folder) {
    case SpecialFolder::Windows:
        return "C:\\Windows";
    case SpecialFolder::System:
        return "C:\\Windows\\system32";
    case SpecialFolder::ProgramFiles:
        return "C:\\Program Files";
    case SpecialFolder::CommonProgramFiles:
        return "C:\\Program Files\\Common Files";
    case SpecialFolder::CommonAppData:
        return hostFolder(dataHome(), "C:\\ProgramData");
    case SpecialFolder::LocalAppData:
        return hostFolder(cacheHome(), "C:\\Users\\Default\\AppData\\Local");
    case SpecialFolder::AppData:
        return hostFolder(configHome(), "C:\\Users\\Default\\AppData\\Roaming");
    case SpecialFolder::Profile:
        return hostFolder(homeDirectory(), "C:\\Users\\Default");
    case SpecialFolder::Temp:
        return hostFolder(tempDirectory(), "C:\\Windows\\Temp");
    }
    return "C:\\";
}

} // namespace

std::string specialFolderPath(SpecialFolder folder, bool create) {
    std::string path = folderPath(folder);
    if (create) {
        if (std::optional<std::string> host = windowsToHostPath(path))
            ensureDirectory(*host);
    }
    return path;
}

} // namespace hv
