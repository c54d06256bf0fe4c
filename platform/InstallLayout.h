#pragma once

// Where the program's own files lie. The programs stand side by side; the files they read (default
// rules, service names, the main window's pages and pictures, the help pages, the scenarios) lie in
// a resource folder. Installed, the programs are in PREFIX/bin or PREFIX/sbin and the resources in
// PREFIX/share/halvane, wherever PREFIX lies (/usr, /usr/local, a tree unpacked into a test folder);
// run from the build folder, the resources are beside the programs.

#include <string>
#include <string_view>

namespace hv {

// The resource folder of the program at `executable` (a host path, without a trailing slash):
// "../share/halvane" from the executable's folder when that folder exists, the executable's own
// folder otherwise. Empty when `executable` names no folder.
std::string resourceFolderOf(std::string_view executable);

// The running program's resource folder, found on first use and kept for the life of the process.
// Empty when the executable's path is unknown.
const std::string& resourceFolder();

// The host path of `relative` in the running program's resource folder; empty when the folder is
// unknown.
std::string resourceFile(std::string_view relative);

// The host path of another of the product's programs, which stand beside the running one; empty
// when the executable's path is unknown.
std::string companionProgram(std::string_view name);

} // namespace hv
