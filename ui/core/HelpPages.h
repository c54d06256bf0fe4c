#pragma once

// The help pages: one HTML file per page of the main window, installed in the "help" folder of the
// program's resource folder (platform/InstallLayout.h) and opened in the desktop's browser.

#include <string>
#include <string_view>

namespace hv {

// The main window's pages, numbered as the window numbers them.
inline constexpr int kPageMainMenu = 0;
inline constexpr int kPageApplications = 1;
inline constexpr int kPageFirewallLog = 2;
inline constexpr int kPagePortTracking = 3;
inline constexpr int kPageProcessMonitor = 6;

// The file name of a page's help topic; a number that is no page gets the Main Menu's.
std::string_view helpTopic(int page);
// The help file of a page: `folder` (the running program's resource folder when empty) + "/help/" +
// its topic.
std::string helpFilePath(int page, std::string_view folder = {});

} // namespace hv
