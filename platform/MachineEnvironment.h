#pragma once

// The environment variables of the simulated machine and the expansion of "%NAME%" references in
// texts such as registry values (ExpandEnvironmentStrings stand-in). They are not the host process's
// environment: the defaults describe the simulated Windows machine and follow the drive map and the
// XDG folders at every call. Names are compared without regard to ASCII case. Values can be set or
// removed for the process (tests do so); resetMachineEnvironment() brings the defaults back.
//
// Defaults: SystemRoot and windir (C:\Windows), SystemDrive (C:), ProgramFiles, CommonProgramFiles,
// ComSpec, OS (Windows_NT), PATH (C:\Windows\system32;C:\Windows), PATHEXT, TEMP and TMP,
// USERPROFILE, APPDATA, LOCALAPPDATA, ALLUSERSPROFILE and ProgramData (see SpecialFolders.h).

#include <optional>
#include <string>
#include <string_view>

namespace hv {

std::optional<std::string> machineVariable(std::string_view name);
void setMachineVariable(std::string_view name, std::string value);
// The variable reads as missing afterwards, also when it has a default.
void removeMachineVariable(std::string_view name);
void resetMachineEnvironment();

// Replaces every "%NAME%" whose NAME is a variable by its value (values are not expanded again).
// A reference to a missing variable stays as written, and its closing "%" may open the next
// reference, as on Windows: "%NOPE%TEMP%" keeps "%NOPE" and expands "%TEMP%". "%%" is kept, and so
// is a lone "%".
std::string expandEnvironmentStrings(std::string_view text);

} // namespace hv
