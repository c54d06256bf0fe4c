#pragma once

// The file search of the simulated machine (SearchPath stand-in).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// The folders of the machine's PATH variable (MachineEnvironment.h), in order: entries are split at
// ";", stripped of surrounding blanks and double quotes and expanded; empty entries are dropped.
std::vector<std::string> machineSearchFolders();

// Finds `fileName` as a regular file in `firstFolders` (Windows paths, in order) and then in
// machineSearchFolders(). `extension` (e.g. ".exe") is appended first when it is given and the last
// component of the name has no dot. A name that is itself a full Windows path is only checked where it
// is. The result is the full Windows path with every component spelled as on the host; nothing when
// no folder holds the file.
std::optional<std::string> searchPath(std::string_view fileName,
                                      const std::vector<std::string>& firstFolders = {},
                                      std::string_view extension = {});

} // namespace hv
