#include "ui/core/HelpPages.h"

#include "platform/IniFile.h"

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

std::string helpFilePath(int page, std::string_view programFolder) {
    const std::string relative = "help/" + std::string(helpTopic(page));
    if (programFolder.empty())
        return programFolderFile(relative);
    std::string folder(programFolder);
    if (folder.back() != '/')
        folder += '/';
    return folder + relative;
}

} // namespace hv
