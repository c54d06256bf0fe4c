#pragma once

// Reading a scenario file for halvane-sim: a regular file or a pipe, read up to a size bound.

#include <cstddef>
#include <string>

namespace hv::sim {

// A scenario is a text of statements, a few kilobytes for a rich one; the bound keeps a mistaken
// path (a log, an image, an endless pipe) from filling the memory while it is read.
constexpr size_t kMaxScenarioBytes = 16u << 20;

struct ScenarioFileResult {
    bool ok = false;
    std::string text;  // the file's bytes, when ok
    std::string error; // why it was refused, when not ok: "PATH: reason"
};

// Refuses a folder, a device, a socket and a file larger than kMaxScenarioBytes, each with a reason.
ScenarioFileResult readScenarioFile(const std::string& path);

} // namespace hv::sim
