#pragma once

// The drive map: which host folder stands for each drive letter of the simulated machine.
//
// C: is the simulated system drive, driveCDirectory() (read at every call, so that it follows
// HALVANE_DRIVE_C), and Z: is the host's root "/": the host file /usr/bin/curl is Z:\usr\bin\curl.
// Both are fixed drives and cannot be remapped. Any other letter can be mapped to a host folder with
// a drive type of its own. The map is process-wide and safe to use from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace hv {

// The values GetDriveType reports on Windows.
enum class DriveType : unsigned {
    Unknown = 0,
    NoRootDir = 1, // not a drive root, or a letter that is not mapped
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6,
};

// Maps a letter other than C and Z to an absolute host folder (which need not exist yet). False for
// C, Z, a non-letter or a relative folder. A letter already mapped is replaced.
bool mapDrive(char letter, const std::string& hostFolder, DriveType type);
bool unmapDrive(char letter);
// Back to C: and Z: only.
void resetDriveMap();

// The host folder of a drive letter (either case), lexically normalised, without a trailing slash
// except for "/" itself.
std::optional<std::string> driveHostRoot(char letter);

// The type of a drive root: "X:", "X:\" or "X:/". Anything that is not a root, and an unmapped letter,
// is NoRootDir.
DriveType driveType(std::string_view rootPath);

// The host path of a Windows path. Each component is looked up on the host without regard to case:
// an exact match is taken first, otherwise the first matching name in byte order; from the first
// component that does not exist on, the rest keep their spelling. Nothing for a path that does not
// parse (see parseWindowsPath) or whose drive is not mapped.
std::optional<std::string> windowsToHostPath(std::string_view windowsPath);

// The Windows path of an absolute host path: the mapped drive whose folder is the longest leading
// part of it (lexically, without following links) gives the letter. Nothing for a relative path or
// one whose components cannot be written in Windows form (a name holding a backslash).
std::optional<std::string> hostToWindowsPath(std::string_view hostPath);

// The host entry of `name` in `folder`, matched as windowsToHostPath does; nothing when none matches.
std::optional<std::string> findEntryIgnoreCase(const std::string& folder, const std::string& name);

} // namespace hv
