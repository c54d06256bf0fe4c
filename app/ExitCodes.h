#pragma once

// The controller's exit codes; README.md lists them for the user.

namespace hv {

inline constexpr int kExitDone = 0;
// The settings store cannot be opened at all.
inline constexpr int kExitSettingsStore = 1;
// A bad command line, or a report folder whose parent does not exist.
inline constexpr int kExitUsage = 2;
// The filter driver cannot be reached, or the installation waits for a restart of the computer.
inline constexpr int kExitNoDriver = 3;
// Another instance is running; it was told to bring its main window to the front.
inline constexpr int kExitAlreadyRunning = 4;
// The run ended with something it could not save: a change to the settings store (settings, rules,
// permissions, quarantine), the e-mail lists, the performance baselines, or rows of the log database
// dropped because its file could not be written.
inline constexpr int kExitUnsavedChanges = 5;

} // namespace hv
