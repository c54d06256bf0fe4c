#pragma once

// The checks start-up makes before it runs: whether the installation is complete, and why the
// filter driver cannot be reached when it cannot.

#include "platform/Registry.h"

#include <cstdint>
#include <functional>
#include <string>

namespace hv {

class Desktop;

// Fatal start-up messages (string table ids).
inline constexpr uint32_t kMsgAlreadyRunning = 1423;
inline constexpr uint32_t kMsgDriverNotCommunicating = 1424;
inline constexpr uint32_t kMsgDriverNotFound = 1425;
inline constexpr uint32_t kMsgVistaDriverUpdate = 1426;
inline constexpr uint32_t kMsgRestartFirst = 1427;

// The system build the simulated machine runs: the "CurrentBuildNumber" text under
// HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Windows NT\CurrentVersion", or 2600 (Windows XP) when it is
// missing or not a number.
uint32_t runningSystemBuild(Registry& reg);

// True while the installation waits for a restart: the value "Halvane 6.0" exists under the machine's
// RunOnce key.
bool installationPendingRestart(Registry& reg);

// Which message explains a device that cannot be opened: 1427 when the machine-wide settings key is
// missing, 1426 when the driver was built for another system build and this one is 6000, otherwise
// 1424 when the driver file is installed and 1425 when it is not. `fileExists` answers for a
// Windows path.
uint32_t diagnoseMissingDevice(Registry& reg, const std::function<bool(const std::string&)>& fileExists);

// Reports a fatal start-up message: first to the system log ("\n\n" and the text, cut to 255
// characters), then to the user: in a message box of the desktop when the run has windows, so that
// a start from the desktop's menu does not end without a word. The caller then ends the process.
void reportFatalMessage(uint32_t messageId, Desktop* desktop);

} // namespace hv
