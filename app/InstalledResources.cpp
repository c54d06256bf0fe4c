#include "app/InstalledResources.h"

#include "platform/Files.h"

namespace hv {

const std::vector<std::string>& neededResources() {
    // The help folder is looked at through the page the Main Menu opens, which every other help page
    // sits beside.
    static const std::vector<std::string> files{"dhv.ini", "hvnames.ini", "html/main.htm", "html/small.htm",
                                                "help/Main_Menu.html"};
    return files;
}

std::vector<std::string> missingResources(const std::string& folder) {
    std::vector<std::string> missing;
    for (const std::string& file : neededResources()) {
        const std::string path = folder.empty() ? file : folder + "/" + file;
        if (folder.empty() || !fileExists(path))
            missing.push_back(path);
    }
    return missing;
}

} // namespace hv
