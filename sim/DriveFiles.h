#pragma once

// The files the simulated host writes in drive C:, the folder that stands for the machine's system
// drive. Whatever lies in that folder may have been put there by the programs it simulates, so no
// write there follows a link below the folder: a symbolic link in the way of a folder or of the file
// is never gone through, and a file is replaced rather than written into where it may have other
// names. Nothing the host writes can then land outside drive C:. The folder itself is where the
// user's settings put it, and is taken as it is, link or not.

#include "sim/Scenario.h"

#include <string>
#include <string_view>
#include <vector>

namespace hv::sim {

// Creates the scenario's files of drive C: below `driveC`, with the folders above them; errors as
// "FILE:LINE: reason".
std::vector<std::string> createDriveFiles(const Scenario& scenario, const std::string& driveC,
                                          const std::string& fileName);

// Appends `text` to the regular file of drive C: that `components` name, each looked up without
// regard to case as Windows would. False when there is no such file, when a link lies on the way
// or the file has other names, and when the write fails.
bool appendToDriveFile(const std::string& driveC, const std::vector<std::string>& components,
                       std::string_view text);

} // namespace hv::sim
