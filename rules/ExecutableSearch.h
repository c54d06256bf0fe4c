#pragma once

// Turns a bare executable file name ("notepad.exe") into the full long path of the file it names on
// this machine.

#include "platform/Registry.h"

#include <string>
#include <string_view>

namespace hv {

inline constexpr const char* kAppPathsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
inline constexpr const char* kIisAdminServiceKey = "SYSTEM\\CurrentControlSet\\Services\\IISADMIN";

// The one outside program whose place is known without asking the machine: Outlook Express, which
// registers no App Paths entry of its own on some systems, under the Program Files folder.
inline constexpr std::string_view kBuiltInExecutableName = "msimn.exe";
inline constexpr std::string_view kBuiltInExecutableFolder = "Outlook Express";

// Looks the name up, in this order: the machine's search path; the default value of the subkey of
// HKEY_LOCAL_MACHINE\...\App Paths whose name equals the name (case ignored), with "%NAME%" references
// expanded; for "inetinfo.exe" the IISADMIN service's "ImagePath", expanded likewise; for
// kBuiltInExecutableName the Program Files folder followed by its folder. The first step that gives a
// path decides. The result is the path's long form, or empty when nothing was found or the file does
// not exist.
std::string ResolveExecutableName(Registry& reg, std::string_view fileName);

} // namespace hv
