#pragma once

// Reading a scenario file for halvane-sim: a regular file or a pipe, read up to a size bound.

#include <cstddef>
#include <functional>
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
// A named pipe that nobody has open for writing is waited on until a writer comes, as a reader of a
// pipe does; `waiting` is told once, with "PATH: is a pipe with no writer ...", before that wait, so
// that the wait is never silent. The wait ends with the writer, or with a signal that ends the process.
ScenarioFileResult readScenarioFile(const std::string& path,
                                    const std::function<void(const std::string&)>& waiting = {});

} // namespace hv::sim
