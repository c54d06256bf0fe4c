#pragma once

// The files the controller reads from its resource folder (platform/InstallLayout.h): the default
// rules, the names of well-known ports, the main window's two pages and the help pages. Without them
// it still guards the machine, but with no default rules, bare port numbers, an empty main window
// or help that does not open; start-up says which are missing, so that a damaged installation is
// seen at once rather than one symptom at a time.

#include <string>
#include <vector>

namespace hv {

// The files the controller needs, relative to its resource folder.
const std::vector<std::string>& neededResources();

// The host paths of the needed files that are not regular files in `folder`, in the order of
// neededResources(); all of them when `folder` is empty.
std::vector<std::string> missingResources(const std::string& folder);

} // namespace hv
