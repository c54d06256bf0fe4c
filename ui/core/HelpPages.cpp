/*
 * Maps a main window page number to its help topic and builds the topic's path, either below a
 * given folder or through resourceFile.
 */
#include "ui/core/HelpPages.h"

#include "platform/InstallLayout.h"

namespace hv {

std::string_view helpTopic(int page) {
    switch (page) {
    case kPageApplications:
        return "Applications.html";
    case kPageFirewallLog:
        return "Firewall_Log.html";
    case kPagePortTracking:
        return "Port_Tracking.html";
    case kPageProcessMonitor:
        return "Process_Monitor.html";
    default:
        return "Main_Menu.html";
    }
}

std::string helpFilePath(int page, std::string_view folder) {
    const std::string relative = "help/" + std::string(helpTopic(page));
    if (folder.empty())
        return resourceFile(relative);
    std::string path(folder);
    // Adds a slash only where it is lacking: "/x" and "/x/" both give "/x/help/Main_Menu.html" for
    // page 0.
    if (path.back() != '/')
        path += '/';
    return path + relative;
}

} // namespace hv
