#pragma once

// How the execution list names an executable. Every entry names a file with an extension: a path
// whose file name has none (no "." after its last backslash) is stored with ".exe" appended, so a
// native program without an extension, "z:\usr\bin\curl", is listed as "z:\usr\bin\curl.exe". Whoever
// reads the list (the controller's lookups, the driver's decision on a start, the start-up pass over
// gone files) goes through these, so that an entry is found under the form it was stored in.

#include <string>
#include <string_view>
#include <vector>

namespace hv {

// True when the file name of the path has no extension.
bool lacksExtension(std::string_view path);

// The form an entry built from the path takes: the path, with ".exe" when it lacks an extension.
std::string execEntryPath(std::string_view path);

// The forms an entry for the path may be stored under, in the order they are tried: the path as
// given, then its entry form when that differs.
std::vector<std::string> execEntryForms(std::string_view path);

// The files an entry may stand for: the entry's path, and when the entry form of a path without an
// extension is what it names ("...\curl.exe"), that path too ("...\curl").
std::vector<std::string> execEntryFiles(std::string_view entryPath);

} // namespace hv
