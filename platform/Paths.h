#pragma once

// Windows path texts. Application keys and every path the program shows or stores keep the Windows
// form ("C:\Program Files\X\x.exe") and are compared without regard to ASCII case; the drive map
// (DriveMap.h) turns them into host paths. AsciiCase.h holds the comparison.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// A full Windows path split into its drive letter (upper case) and its components.
struct WindowsPath {
    char drive = 0;
    std::vector<std::string> parts;
};

// Parses "X:\a\b" (either slash separates components; "\\?\X:\..." is accepted). "." components are
// dropped and ".." removes the component before it but never climbs above the drive's root, so a
// path can never leave its drive. "X:" and "X:a" are taken as rooted at the drive. Relative paths,
// UNC paths ("\\server\share") and texts with a zero byte have no parse.
[[nodiscard]] std::optional<WindowsPath> parseWindowsPath(std::string_view text);

// "X:\a\b"; the root alone is "X:\".
std::string formatWindowsPath(const WindowsPath& path);

// True when the text starts with a drive letter and a colon: the Windows form, as opposed to a host path.
bool hasDriveLetter(std::string_view text);

} // namespace hv
